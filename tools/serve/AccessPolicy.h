// Who may do what: the checks every request passes before it is served.
//
// - Host: an IP literal, "localhost" or a name given with --allow-host, on the
//   server's port. A page of another site whose name was made to resolve to
//   this machine (DNS rebinding) sends its own name and is refused.
// - Writes: only when the server was started with writes allowed, only by
//   POST, only with the token ("Authorization: Bearer <token>"), and only
//   from this server's own page when a browser sends them (Origin, when
//   present, must be the origin of the Host asked for), so that another page
//   in the user's browser cannot drive the bus (CSRF).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Korvane::Ravlon::serve {

struct Refusal {
    int status;
    std::string message;
};

class AccessPolicy {
public:
    AccessPolicy(int port, std::vector<std::string> extraHosts, bool writes, std::string token);

    bool writes() const { return writes_; }
    void setPort(int port) { port_ = port; }

    // Every request: the Host header.
    std::optional<Refusal> checkHost(std::string_view host) const;
    // A write: Origin (empty when absent) and Authorization headers.
    std::optional<Refusal> checkWrite(std::string_view host, std::string_view origin,
                                      std::string_view authorization) const;

private:
    int port_;
    std::vector<std::string> extraHosts_;
    bool writes_;
    std::string token_;
};

// True for 127.0.0.0/8, ::1 and "localhost".
bool isLoopbackHost(std::string_view host);

// A fresh random token: 128 bits from the system's cryptographic generator,
// as 32 hexadecimal digits.
std::string newToken();

// The token in a file: its first line without surrounding blanks; none with
// `error` filled in when the file cannot be read, is not the user's own, is
// readable or writable by group or others, or its token is shorter than 32
// characters (128 bits as hexadecimal digits).
std::optional<std::string> readTokenFile(const std::string& path, std::string& error);

}  // namespace Korvane::Ravlon::serve
