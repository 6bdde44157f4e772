// completion: a bash completion script written from the tool's own command
// line (its subcommands and their options) and the PMBus command names, so
// that it never falls behind the tool.
#include <iostream>
#include <set>

#include "CommandLine.h"
#include "Commands.h"
#include "ravlon/Pmbus.h"

namespace Korvane::Ravlon::cli {

namespace {

// Puts a space before each name, so the result starts with one that writeBash drops with
// substr(1); that call needs at least one name, because substr(1) throws on an empty string.
// Positionals such as SHELL have neither long nor short names and add nothing.
std::string optionNames(const CLI::App& app) {
    std::string names;
    for (const CLI::Option* o : app.get_options()) {
        for (const std::string& n : o->get_lnames()) names += " --" + n;
        for (const std::string& n : o->get_snames()) names += " -" + n;
    }
    return names;
}

int writeBash(Context& ctx) {
    CLI::App app;
    // A second, separate app is built just to be inspected. It is not parsed, so none of its
    // subcommand callbacks run.
    buildApp(app, ctx);
    std::ostream& out = ctx.out();
    std::string commands;
    for (const pmbus::Command& c : pmbus::commands()) commands += " " + std::string(c.name);
    // The script takes the first word before the cursor that does not start with a dash as the
    // subcommand. For "ravlon get VO" it finds get, offers get's options and the PMBus names, and
    // compgen keeps those that begin with VO.
    out << "# bash completion for ravlon, written by: ravlon completion bash\n"
        << "_ravlon() {\n"
        << "    local cur=${COMP_WORDS[COMP_CWORD]} sub='' i\n"
        << "    for ((i = 1; i < COMP_CWORD; i++)); do\n"
        << "        case ${COMP_WORDS[i]} in -*) ;; *) sub=${COMP_WORDS[i]}; break ;; esac\n"
        << "    done\n"
        << "    local global='" << optionNames(app).substr(1) << "'\n"
        << "    local pmbus='" << commands.substr(1) << "'\n"
        << "    case $sub in\n"
        << "        '') COMPREPLY=($(compgen -W \"$global";
    // The empty filter asks CLI11 for the declared subcommands; without an argument it would
    // return the parsed ones, and here there are none.
    for (const CLI::App* sub : app.get_subcommands({})) out << ' ' << sub->get_name();
    out << "\" -- \"$cur\")) ;;\n";
    for (const CLI::App* sub : app.get_subcommands({})) {
        out << "        " << sub->get_name() << ") COMPREPLY=($(compgen -W \""
            << optionNames(*sub).substr(1) << " $pmbus\" -- \"$cur\")) ;;\n";
    }
    out << "    esac\n"
        << "}\n"
        << "complete -F _ravlon ravlon\n";
    return kExitOk;
}

}  // namespace

void addCompletionCommand(CLI::App& app, Context& ctx) {
    auto shell = std::make_shared<std::string>();
    CLI::App* sub =
        app.add_subcommand("completion", "write the shell completion script (no adapter)");
    sub->add_option("SHELL", *shell, "bash")->required()->check(CLI::IsMember({"bash"}));
    sub->footer(R"(Installed with the tool as share/bash-completion/completions/ravlon.

Examples:
  ravlon completion bash > ~/.local/share/bash-completion/completions/ravlon
  source <(ravlon completion bash))");
    onChosen(sub, ctx, [&ctx, shell] {
        // --json is a global option, so the parser accepts it here; the action refuses it before a
        // byte of the script is written.
        if (ctx.json()) throw UsageError("completion writes a bash script; it takes no --json");
        return shell->empty() ? kExitUsage : writeBash(ctx);
    });
}

}  // namespace Korvane::Ravlon::cli
