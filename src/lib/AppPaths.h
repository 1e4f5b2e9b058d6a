#pragma once
// Where the program keeps its files: the app-data folder (settings.json and the media cache)
// and the local data folder (the HTTP service's cookie store).

#include <QString>

namespace panoply::host {

QString appDataFolder();   // roaming app data joined with the identifier
QString localDataFolder(); // local app data joined with the identifier

} // namespace panoply::host
