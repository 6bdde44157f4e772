// serve's platform on Windows: BCryptGenRandom, the file's owner and access
// list through the security API (read from the open file's handle), and no
// descriptor limit to raise (sockets have no per-process limit there).
#include <windows.h>
// (after windows.h, which they need)
#include <aclapi.h>
#include <bcrypt.h>
#include <sddl.h>

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include "platform/serve/ServePlatform.h"

namespace Korvane::Ravlon::platform {

namespace {

std::string systemMessage(DWORD code) {
    char* text = nullptr;
    const DWORD length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string message = length > 0 ? std::string(text, length) : "error " + std::to_string(code);
    LocalFree(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                message.back() == ' ' || message.back() == '.')) {
        message.pop_back();
    }
    return message;
}

struct HandleCloser {
    void operator()(HANDLE h) const { CloseHandle(h); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

struct LocalFreer {
    void operator()(void* p) const { LocalFree(p); }
};

// The account this process runs as (its token's user).
std::vector<unsigned char> currentUser() {
    HANDLE raw = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return {};
    const Handle token(raw);
    DWORD size = 0;
    GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> user(size);
    if (size == 0 || !GetTokenInformation(token.get(), TokenUser, user.data(), size, &size))
        return {};
    return user;
}

PSID userOf(std::vector<unsigned char>& tokenUser) {
    return reinterpret_cast<TOKEN_USER*>(tokenUser.data())->User.Sid;
}

bool isWellKnown(PSID sid, WELL_KNOWN_SID_TYPE type) { return IsWellKnownSid(sid, type) != FALSE; }

// An account or group as the user knows it: DOMAIN\name, else its SID.
std::string nameOf(PSID sid) {
    std::array<char, 256> name{}, domain{};
    DWORD nameLength = name.size(), domainLength = domain.size();
    SID_NAME_USE use{};
    if (LookupAccountSidA(nullptr, sid, name.data(), &nameLength, domain.data(), &domainLength,
                          &use)) {
        return domain[0] != '\0' ? std::string(domain.data()) + "\\" + name.data()
                                 : std::string(name.data());
    }
    char* text = nullptr;
    if (!ConvertSidToStringSidA(sid, &text)) return "an unknown account";
    const std::unique_ptr<char, LocalFreer> owned(text);
    return text;
}

// Why the access list lets someone other than `user` at the file, or nothing.
// The local system account and the Administrators group may be granted
// access: they can read any file through their privileges anyway, and the
// access list Windows gives files in a user's own folders grants it to them.
// An entry of a kind not understood here is taken to grant access.
std::optional<std::string> foreignAccess(PACL dacl, PSID user) {
    if (dacl == nullptr) return "grants everyone access (it has no access list)";
    ACL_SIZE_INFORMATION size{};
    if (!GetAclInformation(dacl, &size, sizeof size, AclSizeInformation)) {
        return "cannot be checked: its access list cannot be read";
    }
    for (DWORD i = 0; i < size.AceCount; ++i) {
        void* entry = nullptr;
        if (!GetAce(dacl, i, &entry)) return "cannot be checked: its access list cannot be read";
        const auto* header = static_cast<const ACE_HEADER*>(entry);
        if ((header->AceFlags & INHERIT_ONLY_ACE) != 0) continue;  // for files made inside it
        if (header->AceType == ACCESS_DENIED_ACE_TYPE) continue;
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) {
            return "cannot be checked: its access list holds an entry of a kind not checked here";
        }
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
        const PSID sid = &allowed->SidStart;
        if (allowed->Mask == 0 || EqualSid(sid, user) || isWellKnown(sid, WinLocalSystemSid) ||
            isWellKnown(sid, WinBuiltinAdministratorsSid)) {
            continue;
        }
        return "grants access to " + nameOf(sid);
    }
    return std::nullopt;
}

}  // namespace

bool randomBytes(std::span<unsigned char> bytes, std::string& error) {
    const NTSTATUS status = BCryptGenRandom(nullptr, bytes.data(), static_cast<ULONG>(bytes.size()),
                                            BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (status >= 0) return true;
    error = "BCryptGenRandom failed (status " + std::to_string(static_cast<long>(status)) + ")";
    return false;
}

PrivateFile readPrivateFile(const std::string& path, std::size_t limit) {
    PrivateFile file;
    const HANDLE raw = CreateFileA(path.c_str(), GENERIC_READ | READ_CONTROL, FILE_SHARE_READ,
                                   nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (raw == INVALID_HANDLE_VALUE) {
        file.refusal = "cannot be read: " + systemMessage(GetLastError());
        return file;
    }
    // What is checked is the file that is read (the open handle's).
    const Handle handle(raw);
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileType(handle.get()) != FILE_TYPE_DISK ||
        !GetFileInformationByHandle(handle.get(), &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        file.refusal = "is not a regular file";
        return file;
    }
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD got = GetSecurityInfo(handle.get(), SE_FILE_OBJECT,
                                      OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                      &owner, nullptr, &dacl, nullptr, &descriptor);
    const std::unique_ptr<void, LocalFreer> freeDescriptor(descriptor);
    std::vector<unsigned char> tokenUser = currentUser();
    if (got != ERROR_SUCCESS || owner == nullptr || tokenUser.empty()) {
        file.refusal = "cannot be checked: its owner and access list cannot be read (" +
                       systemMessage(got != ERROR_SUCCESS ? got : GetLastError()) + ")";
        return file;
    }
    const PSID user = userOf(tokenUser);
    if (!EqualSid(owner, user)) {
        file.refusal =
            "is not owned by the user running ravlon serve (its owner is " + nameOf(owner) + ")";
        return file;
    }
    if (const auto why = foreignAccess(dacl, user)) {
        file.refusal = *why + "; make it private: icacls \"" + path +
                       "\" /inheritance:r /grant:r \"%USERNAME%:F\"";
        return file;
    }
    std::string text;
    std::array<char, 512> chunk{};
    DWORD n = 0;
    while (text.size() < limit &&
           ReadFile(handle.get(), chunk.data(),
                    static_cast<DWORD>(std::min(chunk.size(), limit - text.size())), &n, nullptr) &&
           n > 0) {
        text.append(chunk.data(), n);
    }
    file.text = std::move(text);
    return file;
}

void raiseOpenFileLimit(std::size_t) {}

}  // namespace Korvane::Ravlon::platform
