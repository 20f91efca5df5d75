// Owner-only files on Windows: a protected DACL with one entry, full access for the current user.
#include <windows.h>
#include <aclapi.h>
#include <fcntl.h>
#include <io.h>

#include <cstdint>
#include <vector>

#include "platform/private_files.h"
#include "platform/win32/win32_files.h"

namespace n40::platform {
namespace {

// The access list "the process's user, full access", and nothing inherited from the folder.
class OwnerOnlyAcl {
public:
    OwnerOnlyAcl() {
        HANDLE token = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return;
        DWORD size = 0;
        GetTokenInformation(token, TokenUser, nullptr, 0, &size);
        user_.resize(size);
        const bool haveUser = size > 0 && GetTokenInformation(token, TokenUser, user_.data(), size, &size);
        CloseHandle(token);
        if (!haveUser) return;
        PSID sid = reinterpret_cast<TOKEN_USER*>(user_.data())->User.Sid;
        const DWORD aclSize = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(sid);
        acl_.resize(aclSize);
        PACL acl = reinterpret_cast<PACL>(acl_.data());
        ok_ = InitializeAcl(acl, aclSize, ACL_REVISION) && AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, sid);
    }
    bool ok() const { return ok_; }
    PACL acl() { return reinterpret_cast<PACL>(acl_.data()); }
    PSID user() { return reinterpret_cast<TOKEN_USER*>(user_.data())->User.Sid; }

private:
    std::vector<std::uint8_t> user_;
    std::vector<std::uint8_t> acl_;
    bool ok_ = false;
};

}  // namespace

bool RestrictHandleToOwner(HANDLE file) {
    OwnerOnlyAcl owner;
    if (!owner.ok()) return false;
    // The owner is named with the list: the one entry is for the owner, whoever created the file.
    return SetSecurityInfo(file, SE_FILE_OBJECT,
                           OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                           owner.user(), nullptr, owner.acl(), nullptr) == ERROR_SUCCESS;
}

namespace {

bool WriteAll(HANDLE file, const void* data, std::size_t size) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    while (size > 0) {
        const DWORD chunk = size > 0x10000000 ? 0x10000000 : static_cast<DWORD>(size);
        DWORD written = 0;
        if (!WriteFile(file, p, chunk, &written, nullptr) || written == 0) return false;
        p += written;
        size -= written;
    }
    return true;
}

}  // namespace

bool CreatePrivateFile(const std::string& path, const void* data, std::size_t size) {
    if (path.empty() || (size > 0 && !data)) return false;
    // Opened, not truncated yet, without following a planted link: the access list is narrowed before
    // a single byte of card data lands in the file.
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE | WRITE_DAC | WRITE_OWNER, 0, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info{};
    bool ok = GetFileInformationByHandle(file, &info) && !(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
    ok = ok && RestrictHandleToOwner(file);
    ok = ok && SetEndOfFile(file);  // the file pointer is at 0: this empties it
    ok = ok && WriteAll(file, data, size);
    ok = CloseHandle(file) && ok;
    return ok;
}

std::FILE* OpenPrivateFileForWriting(const std::string& path) {
    if (path.empty()) return nullptr;
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE | WRITE_DAC | WRITE_OWNER, 0, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) return nullptr;
    BY_HANDLE_FILE_INFORMATION info{};
    bool ok = GetFileInformationByHandle(file, &info) && !(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
    ok = ok && RestrictHandleToOwner(file) && SetEndOfFile(file);
    if (!ok) {
        CloseHandle(file);
        return nullptr;
    }
    const int fd = _open_osfhandle(reinterpret_cast<std::intptr_t>(file), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(file);
        return nullptr;
    }
    std::FILE* stream = _fdopen(fd, "wb");
    if (!stream) _close(fd);
    return stream;
}

bool RestrictToOwner(const std::string& path) {
    if (path.empty()) return false;
    HANDLE file = CreateFileA(path.c_str(), READ_CONTROL | WRITE_DAC | WRITE_OWNER, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    const bool ok = RestrictHandleToOwner(file);
    CloseHandle(file);
    return ok;
}

bool MoveFileNoReplace(const std::string& from, const std::string& to) {
    if (from.empty() || to.empty()) return false;
    // Without MOVEFILE_REPLACE_EXISTING an existing target makes the move fail. A move to another
    // volume copies, and the copy takes the new folder's access list: narrow it again.
    if (!MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_COPY_ALLOWED)) return false;
    return RestrictToOwner(to);
}

}  // namespace n40::platform
