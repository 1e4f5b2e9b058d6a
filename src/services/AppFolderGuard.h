#pragma once
// Confines relative paths to one folder: absolute paths, "..", backslashes, control characters
// and symbolic links that lead out are refused.

#include "Result.h"

#include <QString>

namespace panoply::host {

class FolderGuard {
public:
    explicit FolderGuard(QString root);
    const QString& root() const { return root_; }
    // The absolute path of `relative` inside the folder (the folder itself for "" or ".").
    Result<QString> resolve(const QString& relative) const;
    // Whether an absolute path lies inside `folder` (itself excluded), following links.
    static bool inside(const QString& folder, const QString& absolutePath);

private:
    QString root_;
};

} // namespace panoply::host
