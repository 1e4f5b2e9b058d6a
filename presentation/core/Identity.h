#pragma once
// The program's identity and the settings a build is made with. They are defined in a source
// generated from the top-level CMakeLists.txt (the one place they are set), so a build with
// another version or update host compiles one file again, not everything that names them.

namespace panoply::identity {
extern const char* const kProductName;
extern const char* const kCompanyName;
extern const char* const kIdentifier;
extern const char* const kDefaultServerHost;
extern const char* const kUpdateEndpoint;
extern const char* const kUpdatePublicKey;
extern const char* const kUpdateCaCertificates;
extern const char* const kBundleType;
extern const char* const kVersion;
} // namespace panoply::identity
