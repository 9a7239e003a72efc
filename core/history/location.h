#pragma once

// Where the calibration history is kept: an SQLite file of this user's (the
// default), or a PostgreSQL database that several stations share.

#include <QString>

class QProcessEnvironment;
class QSettings;

namespace history
{

struct Location {
    enum class Kind { SQLite, PostgreSQL };
    Kind kind = Kind::SQLite;
    QString path; // SQLite: the database file
    // PostgreSQL
    QString host; // a host name, or a folder holding the server's socket
    int port = 5432;
    QString database;
    QString user;
    QString password; // never shown: describe() leaves it out
    QString options;  // further libpq connection options, "key=value;key=value"
    // Why the configured location is unusable; opening it fails with this
    // reason, so runs stay pending instead of going to another database.
    QString error;

    // For messages and the debug output: never the password.
    QString describe() const;
};

// The environment variable and the settings keys that point a station at a
// shared database, e.g. ZOLVEX_HISTORY_DATABASE=postgresql://user@host:5432/zolvex
inline constexpr char kDatabaseVariable[] = "ZOLVEX_HISTORY_DATABASE";
// The settings file the programs share (~/.config/zolvex/zolvex.conf on Linux).
inline constexpr char kSettingsOrganization[] = "zolvex";
inline constexpr char kSettingsApplication[] = "zolvex";
inline constexpr char kDatabaseKey[] = "history/database";
inline constexpr char kPasswordKey[] = "history/password";
inline constexpr char kIntervalKey[] = "history/interval_days";
inline constexpr int kDefaultIntervalDays = 365;

// The data folders of the product and of the training program.
inline constexpr char kProductData[] = "zolvex";
inline constexpr char kTrainingData[] = "zolvex-training";

// Where a program's runs wait for its database, under its data folder.
inline constexpr char kPendingFolder[] = "/pending";
// The SQLite file under a data folder.
inline constexpr char kSQLiteFile[] = "/history.sqlite";

// The folder of a program's own history data: the SQLite file and the
// pending runs. `name` is "zolvex" for the product and "zolvex-training" for
// the training program, so a trainee's runs never enter the real history.
QString dataFolder(const QString &name);

// "postgresql://user:password@host:port/database?key=value&..." or
// "sqlite:/path/to/file" (or a plain path); false with a reason otherwise.
bool parseLocation(const QString &text, Location *location, QString *error);

// The history of the real program: the environment variable first, then the
// settings file (with its password kept apart), else SQLite in dataFolder().
Location configuredLocation(const QSettings &settings, const QProcessEnvironment &environment,
                            const QString &dataFolder);

// The calibration interval of the settings, in days.
int intervalDays(const QSettings &settings);

// A program's history: its database and the folder its runs wait in.
struct Home {
    Location location;
    QString pendingFolder;
};
// The product's: the environment variable, else the shared settings file,
// else an SQLite file of its own.
Home productHome();
// The training program's: always an SQLite file of its own.
Home trainingHome();
// The calibration interval of the shared settings file, in days.
int configuredIntervalDays();

} // namespace history
