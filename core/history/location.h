#pragma once

// Where the calibration history is kept: an SQLite file of this user's (the
// default), or a PostgreSQL database that several stations share.

#include <QString>

class QProcessEnvironment;
class QSettings;

namespace history
{

// The timeouts a PostgreSQL connection gets unless its address says otherwise.
inline constexpr int kDefaultStatementTimeoutMs = 30000;
inline constexpr int kDefaultLockTimeoutMs = 5000;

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
    // How long a statement, and a wait for a lock, may take before the server
    // gives up on it (milliseconds, 0 for no limit): a busy or stuck history
    // must not hold a station.
    int statementTimeoutMs = kDefaultStatementTimeoutMs;
    int lockTimeoutMs = kDefaultLockTimeoutMs;
    // SQLite: the program's own data folder, created when missing (0700). A
    // configured file's folder must exist already.
    bool createFolder = false;
    // The training program's own history, which alone takes its practice runs.
    bool training = false;
    // Why the configured location is unusable; opening it fails with this
    // reason, so runs stay pending instead of going to another database.
    QString error;

    // For messages and the debug output: never the password.
    QString describe() const;
};

// The environment variable and the settings keys that point a station at a
// shared database, e.g. ZOLVEX_HISTORY_DATABASE=postgresql://user@host:5432/zolvex
inline constexpr char kDatabaseVariable[] = "ZOLVEX_HISTORY_DATABASE";
// The settings file the programs share, under the user's configuration
// folder (~/.config/zolvex/zolvex.conf on Linux).
inline constexpr char kSettingsFile[] = "/zolvex/zolvex.conf";
inline constexpr char kDatabaseKey[] = "history/database";
inline constexpr char kPasswordKey[] = "history/password";
// No longer read: the calibration interval is kept in the history.
inline constexpr char kIntervalKey[] = "history/interval_days";
// The reference standard (verification tip) this station uses, by its serial
// number in the register; every run the station records names it.
inline constexpr char kStationStandardKey[] = "history/standard";
// The interval of a sensor type none was set for.
inline constexpr int kDefaultIntervalDays = 365;

// The address's keys for the timeouts above, in milliseconds, e.g.
// postgresql://tech@db/zolvex?statement_timeout=60000&lock_timeout=10000
inline constexpr char kStatementTimeoutKey[] = "statement_timeout";
inline constexpr char kLockTimeoutKey[] = "lock_timeout";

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

// The settings file the programs read: kSettingsFile under the user's
// configuration folder.
QString settingsFile();

// "postgresql://user:password@host:port/database?key=value&..." or
// "sqlite:/path/to/file" (or a plain path); false with a reason otherwise.
bool parseLocation(const QString &text, Location *location, QString *error);

// The history of the real program: the environment variable first, then the
// settings file (with its password kept apart), else SQLite in dataFolder().
// A settings file that holds a password other users can read, or that
// others can change, gives a Location with an error: it is not used.
Location configuredLocation(const QSettings &settings, const QProcessEnvironment &environment,
                            const QString &dataFolder);

// A setting of the [history] group as the line in the file has it, whole:
// QSettings would split "a,b" into a list and end a value at ';'. Blanks
// around it are dropped; inside double quotes around the whole value, \"
// and \\ stand for " and \. Null when the file does not have it.
// `lineNumber` (if given) gets the number of the line, counted from 1.
QString settingText(const QString &file, const QString &key, int *lineNumber = nullptr);

// Why the settings file may not hold a password (other users can read it),
// with the fix; empty when it is private or absent.
QString settingsPrivacyProblem(const QString &file);

// Why the settings file may not choose the history: it, or a folder it is in
// up to the home folder, belongs to another user (root aside) or can be
// changed by others; names the file and the fix. Empty when it is sound or
// absent.
QString settingsTrustProblem(const QString &file);

// The options the Qt PostgreSQL driver passes on to libpq: the address's own,
// plus a connect timeout, TCP keepalives and a TCP user timeout, and TLS
// with the server's certificate verified, each unless the address sets it.
// libpq's environment (PGHOST, PGHOSTADDR, PGSSLMODE) counts as the
// address's own; the first form reads the program's.
QString connectionOptions(const Location &location);
QString connectionOptions(const Location &location, const QProcessEnvironment &environment);

// A connection whose address (or environment) chooses no sslmode gets this
// one, unless every host it may reach is a local socket and it names no
// host address.
inline constexpr char kDefaultSslMode[] = "verify-full";
bool usesDefaultSslMode(const Location &location);
bool usesDefaultSslMode(const Location &location, const QProcessEnvironment &environment);

// When the settings file still holds the calibration interval a station
// used to keep: takes it out of the file (unless the file is one others may
// change, see settingsTrustProblem()) and returns what to tell the user,
// once: the file, the line, where the interval is kept now. Empty when the
// file holds none.
QString takeMovedIntervalSetting(const QString &file);

// The standard the settings file names for this station; empty when it
// names none, or when the file may not be trusted (`error`, if given, says
// why then).
QString stationStandard(const QString &file, QString *error = nullptr);
// Names the standard in the settings file (none when empty), every other
// line of it left as it was; the file is made when missing, yours alone.
// False with a reason; the file is then unchanged.
bool setStationStandard(const QString &file, const QString &serialNumber, QString *error);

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
// The same for the shared settings file.
QString takeMovedIntervalSetting();

} // namespace history
