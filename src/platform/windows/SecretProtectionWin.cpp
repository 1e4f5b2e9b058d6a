/*
 * Seals and opens byte strings with DPAPI for the current user. Both public functions go through
 * run, which differs just in the system call it picks, and a refusal comes back as an empty
 * optional.
 */
#include "SecretProtection.h"

// windows.h first: the other Windows headers depend on it.
#include <windows.h>

#include <wincrypt.h>

#include <dpapi.h>

namespace panoply::platform {

namespace {
std::optional<std::string> run(const std::string& in, bool protect) {
    DATA_BLOB input{DWORD(in.size()), reinterpret_cast<BYTE*>(const_cast<char*>(in.data()))};
    DATA_BLOB output{0, nullptr};
    // With UI forbidden, a call that would need a prompt fails instead of waiting for the user.
    const BOOL ok = protect ? CryptProtectData(&input, L"Panoply", nullptr, nullptr, nullptr,
                                               CRYPTPROTECT_UI_FORBIDDEN, &output)
                            : CryptUnprotectData(&input, nullptr, nullptr, nullptr, nullptr,
                                                 CRYPTPROTECT_UI_FORBIDDEN, &output);
    if (!ok)
        return std::nullopt;
    std::string out(reinterpret_cast<char*>(output.pbData), output.cbData);
    // DPAPI allocated this buffer; it is released once its bytes are copied.
    LocalFree(output.pbData);
    return out;
}
} // namespace

std::optional<std::string> protectForUser(const std::string& plain) {
    return run(plain, true);
}
std::optional<std::string> unprotectForUser(const std::string& sealed) {
    return run(sealed, false);
}

} // namespace panoply::platform
