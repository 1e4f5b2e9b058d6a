#pragma once
// Windows: DPAPI for the current user.

#include "HostServices.h"

namespace panoply::host {

class DpapiSecretProtector : public SecretProtector {
public:
    Result<QString> protect(const QString& plain) override;
    bool isProtected(const QString& stored) const override;
    Result<QString> unprotect(const QString& stored) override;
};
} // namespace panoply::host
