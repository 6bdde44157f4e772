// The token of writes: fresh from the system's generator, or read from a file
// that only the user running the server can get at. On POSIX systems a file
// is shared through its group and other permission bits, on Windows through
// the entries of its access list; both are set here as a user would.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "AccessPolicy.h"

#ifdef _WIN32
#include <windows.h>
// (after windows.h, which they need)
#include <aclapi.h>
#endif

using namespace Korvane::Ravlon::serve;

namespace {

constexpr const char* kToken = "0123456789abcdef0123456789abcdef";

// Who is let at a token file besides its owner, and what the server says.
struct Exposure {
    const char* name;
    // Lets them at the file; false where the system does not keep what was
    // set (wine keeps a file's Unix mode bits in place of its access list).
    std::function<bool(const std::string& path)> apply;
    const char* refusal;  // a part of the refusal; null: the file is accepted
};

#ifdef _WIN32

struct Entry {
    WELL_KNOWN_SID_TYPE who;  // WinNullSid: the user running the test
    ACCESS_MODE mode;
    DWORD rights;
};

std::vector<unsigned char> sidOf(WELL_KNOWN_SID_TYPE who) {
    if (who == WinNullSid) {
        HANDLE token = nullptr;
        EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
        std::vector<unsigned char> user(512);
        DWORD size = 0;
        EXPECT_TRUE(GetTokenInformation(token, TokenUser, user.data(), user.size(), &size));
        CloseHandle(token);
        const PSID sid = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
        return {static_cast<unsigned char*>(sid),
                static_cast<unsigned char*>(sid) + GetLengthSid(sid)};
    }
    std::vector<unsigned char> sid(SECURITY_MAX_SID_SIZE);
    DWORD size = sid.size();
    EXPECT_TRUE(CreateWellKnownSid(who, nullptr, sid.data(), &size));
    return sid;
}

// Replaces the file's access list by `entries` alone (none inherited from
// its folder); `entries` empty: no access list at all, which lets everyone in.
// Whether the file's access list is then made of those entries.
bool setAccess(const std::string& path, const std::vector<Entry>& entries) {
    std::vector<std::vector<unsigned char>> sids;
    std::vector<EXPLICIT_ACCESS_A> access;
    for (const Entry& e : entries) sids.push_back(sidOf(e.who));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        EXPLICIT_ACCESS_A a{};
        a.grfAccessPermissions = entries[i].rights;
        a.grfAccessMode = entries[i].mode;
        a.grfInheritance = NO_INHERITANCE;
        a.Trustee.TrusteeForm = TRUSTEE_IS_SID;
        a.Trustee.ptstrName = reinterpret_cast<char*>(sids[i].data());
        access.push_back(a);
    }
    PACL acl = nullptr;
    if (!entries.empty()) {
        EXPECT_EQ(SetEntriesInAclA(access.size(), access.data(), nullptr, &acl), ERROR_SUCCESS);
    }
    const DWORD set =
        SetNamedSecurityInfoA(const_cast<char*>(path.c_str()), SE_FILE_OBJECT,
                              DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                              nullptr, nullptr, acl, nullptr);
    LocalFree(acl);
    EXPECT_EQ(set, ERROR_SUCCESS) << path;

    PACL kept = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoA(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, &kept, nullptr, &descriptor) != ERROR_SUCCESS) {
        return false;
    }
    bool same = (kept == nullptr) == entries.empty();
    for (DWORD i = 0; same && kept != nullptr && i < kept->AceCount; ++i) {
        void* ace = nullptr;
        same = GetAce(kept, i, &ace) &&
               std::any_of(sids.begin(), sids.end(), [&](std::vector<unsigned char>& sid) {
                   return EqualSid(&static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart, sid.data());
               });
    }
    same = same && (kept == nullptr || kept->AceCount == entries.size());
    LocalFree(descriptor);
    return same;
}

std::function<bool(const std::string&)> access(std::vector<Entry> entries) {
    return [entries](const std::string& path) { return setAccess(path, entries); };
}

constexpr Entry kOwner{WinNullSid, GRANT_ACCESS, GENERIC_ALL};

std::vector<Exposure> exposures() {
    return {
        {"the owner alone", access({kOwner}), nullptr},
        {"the owner, the system and the administrators",
         access({kOwner,
                 {WinLocalSystemSid, GRANT_ACCESS, GENERIC_ALL},
                 {WinBuiltinAdministratorsSid, GRANT_ACCESS, GENERIC_ALL}}),
         nullptr},
        {"guests denied", access({kOwner, {WinBuiltinGuestsSid, DENY_ACCESS, GENERIC_ALL}}),
         nullptr},
        {"everyone may read", access({kOwner, {WinWorldSid, GRANT_ACCESS, GENERIC_READ}}),
         "grants access to"},
        {"users may write", access({kOwner, {WinBuiltinUsersSid, GRANT_ACCESS, FILE_WRITE_DATA}}),
         "grants access to"},
        {"authenticated users may read",
         access({kOwner, {WinAuthenticatedUserSid, GRANT_ACCESS, FILE_READ_DATA}}),
         "grants access to"},
        {"no access list", access({}), "grants everyone access"},
    };
}

#else

std::function<bool(const std::string&)> mode(std::filesystem::perms bits) {
    return [bits](const std::string& path) {
        std::filesystem::permissions(path, bits);
        return true;
    };
}

std::vector<Exposure> exposures() {
    using std::filesystem::perms;
    const perms owner = perms::owner_read | perms::owner_write;
    return {
        {"0600", mode(owner), nullptr},
        {"0400", mode(perms::owner_read), nullptr},
        {"0640", mode(owner | perms::group_read), "by group or others"},
        {"0620", mode(owner | perms::group_write), "by group or others"},
        {"0604", mode(owner | perms::others_read), "by group or others"},
        {"0602", mode(owner | perms::others_write), "by group or others"},
    };
}

#endif

class TokenFile : public testing::Test {
protected:
    void SetUp() override {
        folder =
            std::filesystem::path(testing::TempDir()) /
            ("ravlon-token-" + std::to_string(testing::UnitTest::GetInstance()->random_seed()) +
             "-" + testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    // A new file holding `text`, let at as `exposure` says; none where the
    // system does not keep that.
    std::optional<std::string> write(const std::string& text, const Exposure& exposure) {
        const std::string path = (folder / ("token-" + std::to_string(++files))).string();
        std::ofstream(path) << text;
        if (!exposure.apply(path)) return std::nullopt;
        return path;
    }
    // Where not even a private file can be made, the test is skipped.
    std::optional<std::string> writePrivate(const std::string& text) {
        return write(text, exposures().front());
    }

    std::filesystem::path folder;
    int files = 0;
};

}  // namespace

TEST(Token, FreshTokensAre128RandomBitsAsHexadecimalDigits) {
    std::set<std::string> seen;
    for (int i = 0; i < 16; ++i) {
        const std::string token = newToken();
        EXPECT_EQ(token.size(), 32u);
        EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
        seen.insert(token);
    }
    EXPECT_EQ(seen.size(), 16u);
}

TEST_F(TokenFile, OnlyAFileNoOneButItsOwnerCanGetAtIsAccepted) {
    int unkept = 0;
    for (const Exposure& exposure : exposures()) {
        SCOPED_TRACE(exposure.name);
        const auto made = write(std::string(kToken) + "\n", exposure);
        if (!made) {
            ++unkept;
            continue;
        }
        const std::string& path = *made;
        std::string error;
        const auto token = readTokenFile(path, error);
        if (exposure.refusal == nullptr) {
            EXPECT_EQ(token, std::optional<std::string>(kToken)) << error;
        } else {
            EXPECT_FALSE(token);
            EXPECT_NE(error.find(exposure.refusal), std::string::npos) << error;
            EXPECT_NE(error.find(path), std::string::npos) << error;
        }
    }
    if (unkept > 0) {
        GTEST_SKIP() << unkept << " of the access lists were not kept by this system";
    }
}

TEST_F(TokenFile, TheTokenIsTheFirstLineWithoutBlanksAndAtLeast32Characters) {
    struct Case {
        std::string text;
        std::optional<std::string> token;
    };
    const std::string shorter = std::string(kToken).substr(0, 31);
    const Case cases[] = {
        {"  " + std::string(kToken) + "  \nsecond line\n", kToken},
        {std::string(kToken) + "\r\n", kToken},
        {std::string(kToken), kToken},
        {shorter + "\n", std::nullopt},
        {"\n" + std::string(kToken) + "\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto path = writePrivate(c.text);
        if (!path) GTEST_SKIP() << "this system keeps no access list of a file";
        std::string error;
        EXPECT_EQ(readTokenFile(*path, error), c.token) << error;
        if (!c.token) {
            EXPECT_NE(error.find("shorter than 128 bits"), std::string::npos) << error;
        }
    }
}

TEST_F(TokenFile, AMissingFileOrAFolderIsRefused) {
    std::string error;
    EXPECT_FALSE(readTokenFile((folder / "missing").string(), error));
    EXPECT_NE(error.find("cannot be read"), std::string::npos) << error;
    error.clear();
    EXPECT_FALSE(readTokenFile(folder.string(), error));
    EXPECT_NE(error.find(folder.string()), std::string::npos) << error;
}
