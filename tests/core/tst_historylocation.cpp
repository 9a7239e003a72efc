// Where the history is kept: database locations as text, the environment
// and settings that choose one, and the calibration interval; and how the
// connection to it is made: private settings, masked passwords, TLS,
// timeouts, and an SQLite file on a local disk, private to its user.

#include "core/history/localfile.h"
#include "core/history/location.h"
#include "core/history/privacy.h"
#include "core/history/store.h"
#include "tests/support/historydatabases.h"

#include <QElapsedTimer>
#include <QProcessEnvironment>
#include <QSettings>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using history::Location;
Q_DECLARE_METATYPE(Location::Kind)

namespace
{
// A password with the characters that need care in a location.
const QString kPassword = QStringLiteral("Tr0ub4dor&3");
} // namespace

class TestHistoryLocation : public QObject
{
    Q_OBJECT

private slots:
    void parse_data();
    void parse();
    void refused_data();
    void refused();
    void passwordNeverShown_data();
    void passwordNeverShown();
    void configured_data();
    void configured();
    void brokenConfigurationStaysBroken();
    void dataFolderIgnoresApplicationName();
    void intervalDays_data();
    void intervalDays();

    void settingsFileIsTheDocumentedOne();
    void passwordSettingsMustBePrivate_data();
    void passwordSettingsMustBePrivate();
    void settingsOthersCanChange_data();
    void settingsOthersCanChange();
    void passwordReadWhole_data();
    void passwordReadWhole();
    void passwordWrittenBySettings_data();
    void passwordWrittenBySettings();
    void stationStandardWritten_data();
    void stationStandardWritten();

    void maskPassword_data();
    void maskPassword();
    void failureMasksPassword_data();
    void failureMasksPassword();
    void failureText_data();
    void failureText();

    void connectionOptions_data();
    void connectionOptions();
    void timeouts_data();
    void timeouts();
    void tlsByDefault();
    void serverWithoutTlsRefused_data();
    void serverWithoutTlsRefused();
    void lockedHistoryAnswers();

    void networkFileSystem_data();
    void networkFileSystem();
    void sqliteFolderMustExist();
    void sqliteFilesPrivate();
};

void TestHistoryLocation::parse_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<Location::Kind>("kind");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("database");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("options");

    const auto pg = [](const char *name, const char *text, const char *host, int port,
                       const char *database, const char *user, const QString &password,
                       const char *options = "") {
        QTest::newRow(name) << QString(text) << Location::Kind::PostgreSQL << QString() << host
                            << port << QString(database) << QString(user) << password
                            << QString(options);
    };
    const auto lite = [](const char *name, const char *text, const QString &path) {
        QTest::newRow(name) << QString(text) << Location::Kind::SQLite << path << QString() << 5432
                            << QString() << QString() << QString() << QString();
    };

    pg("everything", "postgresql://tech:secret@db.orvane.example:6543/zolvex", "db.orvane.example",
       6543, "zolvex", "tech", "secret");
    pg("default port", "postgresql://tech@db.orvane.example/zolvex", "db.orvane.example", 5432,
       "zolvex", "tech", "");
    pg("postgres scheme", "postgres://tech@db/zolvex", "db", 5432, "zolvex", "tech", "");
    pg("scheme in capitals", "PostgreSQL://tech@db/zolvex", "db", 5432, "zolvex", "tech", "");
    pg("surrounding blanks", "  postgresql://tech@db/zolvex \n", "db", 5432, "zolvex", "tech", "");
    pg("percent-encoded password", "postgresql://tech:p%40ss%3Aw%2Frd%25%20x@db/zolvex", "db", 5432,
       "zolvex", "tech", "p@ss:w/rd% x");
    pg("unencoded @ in password", "postgresql://tech:p@ss@db/zolvex", "db", 5432, "zolvex", "tech",
       "p@ss");
    pg("encoded user and database", "postgresql://t%C3%A9ch@db/zol%20vex", "db", 5432, "zol vex",
       "t\u00e9ch", "");
    pg("socket folder as option", "postgresql://tech@/zolvex?host=/run/postgresql",
       "/run/postgresql", 5432, "zolvex", "tech", "");
    pg("socket folder percent-encoded", "postgresql://tech@%2Fvar%2Frun%2Fpostgresql:5433/zolvex",
       "/var/run/postgresql", 5433, "zolvex", "tech", "");
    pg("IPv6 host", "postgresql://tech@[fd00::17]:5433/zolvex", "fd00::17", 5433, "zolvex", "tech",
       "");
    pg("everything as options",
       "postgresql:///?dbname=zolvex&user=tech&password=x%20y&port=5555&host=%2Ftmp%2Fs", "/tmp/s",
       5555, "zolvex", "tech", "x y");
    pg("further options, quoted", "postgresql://tech@db/zolvex?sslmode=require&options=-c%20a%3Db",
       "db", 5432, "zolvex", "tech", "", "sslmode='require';options='-c a=b'");
    pg("quote and backslash in an option", "postgresql://tech@db/zolvex?application_name=O'B%5C",
       "db", 5432, "zolvex", "tech", "", "application_name='O\\'B\\\\'");

    lite("sqlite: path", "sqlite:/var/lib/zolvex/history.sqlite", "/var/lib/zolvex/history.sqlite");
    lite("sqlite URL", "sqlite:///var/lib/zolvex/history.sqlite", "/var/lib/zolvex/history.sqlite");
    lite("plain path", "/srv/shared/history.sqlite", "/srv/shared/history.sqlite");
    lite("relative path", "history.sqlite", QDir::currentPath() + "/history.sqlite");
    lite("path with a colon", "/srv/a:b/history.sqlite", "/srv/a:b/history.sqlite");
}

void TestHistoryLocation::parse()
{
    QFETCH(QString, text);
    Location location;
    QString error;
    QVERIFY2(history::parseLocation(text, &location, &error), qPrintable(error));
    QTEST(location.kind, "kind");
    QTEST(location.path, "path");
    QTEST(location.host, "host");
    QTEST(location.port, "port");
    QTEST(location.database, "database");
    QTEST(location.user, "user");
    QTEST(location.password, "password");
    QTEST(location.options, "options");
    QVERIFY(location.error.isEmpty());
}

void TestHistoryLocation::refused_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("reason"); // a word the reason must hold

    QTest::newRow("empty") << ""
                           << "empty";
    QTest::newRow("blank") << "  \t"
                           << "empty";
    QTest::newRow("port too large") << "postgresql://tech@db:65536/zolvex"
                                    << "port";
    QTest::newRow("port zero") << "postgresql://tech@db:0/zolvex"
                               << "port";
    QTest::newRow("port not a number") << "postgresql://tech@db:x5432/zolvex"
                                       << "port";
    QTest::newRow("port option not a number") << "postgresql://tech@db/zolvex?port=5432a"
                                              << "port";
    QTest::newRow("no database") << "postgresql://tech@db"
                                 << "database";
    QTest::newRow("empty database") << "postgresql://tech@db/"
                                    << "database";
    QTest::newRow("slash in database") << "postgresql://tech@db/zol/vex"
                                       << "/";
    QTest::newRow("unknown kind") << "mysql://tech@db/zolvex"
                                  << "postgresql://";
    QTest::newRow("fragment") << "postgresql://tech@db/zolvex#x"
                              << "fragment";
    QTest::newRow("open IPv6 bracket") << "postgresql://tech@[fd00::17/zolvex"
                                       << "]";
    QTest::newRow("option without value") << "postgresql://tech@db/zolvex?sslmode"
                                          << "sslmode";
    // A name or value that would smuggle another option past the driver.
    QTest::newRow("blank in option name") << "postgresql://tech@db/zolvex?ssl%20mode=require"
                                          << "option";
    QTest::newRow("semicolon in option value")
        << "postgresql://tech@db/zolvex?sslmode=require;sslcert=x"
        << "semicolon";
    QTest::newRow("sqlite without path") << "sqlite:"
                                         << "file";
    QTest::newRow("negative lock timeout") << "postgresql://tech@db/zolvex?lock_timeout=-1"
                                           << "milliseconds";
    QTest::newRow("statement timeout with a unit")
        << "postgresql://tech@db/zolvex?statement_timeout=30s"
        << "milliseconds";
    QTest::newRow("timeout beyond a day") << "postgresql://tech@db/zolvex?lock_timeout=86400001"
                                          << "milliseconds";
}

void TestHistoryLocation::refused()
{
    QFETCH(QString, text);
    QFETCH(QString, reason);
    Location location;
    location.path = "untouched";
    QString error;
    QVERIFY(!history::parseLocation(text, &location, &error));
    QVERIFY2(error.contains(reason, Qt::CaseInsensitive), qPrintable(error));
    QCOMPARE(location.path, QString("untouched"));
}

void TestHistoryLocation::passwordNeverShown_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");

    const QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(kPassword));
    const auto row = [&](const char *name, QString text, bool valid) {
        QTest::newRow(name) << text.replace("PW", encoded) << valid;
    };
    row("in the user part", "postgresql://tech:PW@db.orvane.example:5433/zolvex", true);
    row("as an option", "postgresql://tech@db/zolvex?password=PW&sslmode=require", true);
    row("socket folder", "postgresql://tech:PW@/zolvex?host=/run/postgresql", true);
    // Mistakes that put the password where a reason might quote it.
    row("typed where the port goes", "postgresql://tech@db:PW/zolvex", false);
    row("no database", "postgresql://tech:PW@db", false);
    row("bad port", "postgresql://tech:PW@db:99999/zolvex", false);
    row("as a port option", "postgresql://tech@db/zolvex?port=PW", false);
    row("bad option", "postgresql://tech:PW@db/zolvex?bad%20name=1", false);
    row("fragment", "postgresql://tech:PW@db/zolvex#PW", false);
}

void TestHistoryLocation::passwordNeverShown()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    Location location;
    QString error;
    QCOMPARE(history::parseLocation(text, &location, &error), valid);
    if (valid) {
        QCOMPARE(location.password, kPassword);
        const QString shown = location.describe();
        QVERIFY2(shown.contains("zolvex") && shown.contains(location.host), qPrintable(shown));
        QVERIFY2(!shown.contains(kPassword), qPrintable(shown));
    } else {
        QVERIFY(!error.isEmpty());
        QVERIFY2(!error.contains(kPassword) && !error.contains("Tr0ub4dor"), qPrintable(error));
    }
}

void TestHistoryLocation::configured_data()
{
    QTest::addColumn<QString>("variable");
    QTest::addColumn<QString>("setting");
    QTest::addColumn<QString>("password");
    QTest::addColumn<Location::Kind>("kind");
    QTest::addColumn<QString>("where"); // the SQLite file or the PostgreSQL database
    QTest::addColumn<QString>("expectedPassword");

    QTest::newRow("nothing: this user's SQLite file")
        << ""
        << ""
        << "" << Location::Kind::SQLite << "DATA/history.sqlite"
        << "";
    QTest::newRow("the setting, password kept apart")
        << ""
        << "postgresql://tech@db/shared"
        << "s3cret" << Location::Kind::PostgreSQL << "shared"
        << "s3cret";
    QTest::newRow("the setting's own password") << ""
                                                << "postgresql://tech:inline@db/shared"
                                                << "" << Location::Kind::PostgreSQL << "shared"
                                                << "inline";
    QTest::newRow("the kept-apart password wins")
        << ""
        << "postgresql://tech:inline@db/shared"
        << "s3cret" << Location::Kind::PostgreSQL << "shared"
        << "s3cret";
    QTest::newRow("the setting as a file") << ""
                                           << "sqlite:/srv/history.sqlite"
                                           << "" << Location::Kind::SQLite << "/srv/history.sqlite"
                                           << "";
    QTest::newRow("the variable before the setting")
        << "postgresql://tech@db/fromvariable"
        << "postgresql://tech@db/shared"
        << "s3cret" << Location::Kind::PostgreSQL << "fromvariable"
        << "s3cret";
    QTest::newRow("the variable's own password wins")
        << "postgresql://tech:inline@db/fromvariable"
        << ""
        << "s3cret" << Location::Kind::PostgreSQL << "fromvariable"
        << "inline";
    QTest::newRow("a blank variable is no variable") << "   "
                                                     << "postgresql://tech@db/shared"
                                                     << "" << Location::Kind::PostgreSQL << "shared"
                                                     << "";
}

void TestHistoryLocation::configured()
{
    QFETCH(QString, variable);
    QFETCH(QString, setting);
    QFETCH(QString, password);
    QTemporaryDir dir;
    QSettings settings(dir.filePath("zolvex.conf"), QSettings::IniFormat);
    if (!setting.isEmpty())
        settings.setValue(history::kDatabaseKey, setting);
    if (!password.isEmpty())
        settings.setValue(history::kPasswordKey, password);
    QProcessEnvironment environment;
    environment.insert("HOME", "/home/tech");
    if (!variable.isEmpty())
        environment.insert(history::kDatabaseVariable, variable);

    const QString data = dir.filePath("data");
    const Location location = history::configuredLocation(settings, environment, data);
    QVERIFY2(location.error.isEmpty(), qPrintable(location.error));
    QTEST(location.kind, "kind");
    QFETCH(QString, where);
    where.replace("DATA", data);
    QCOMPARE(location.kind == Location::Kind::SQLite ? location.path : location.database, where);
    QTEST(location.password, "expectedPassword");
}

// A station pointed at a shared database must not quietly record into a
// file of its own when the location is mistyped: opening fails with the
// reason, so the runs stay pending and the technician is told.
void TestHistoryLocation::brokenConfigurationStaysBroken()
{
    QTemporaryDir dir;
    QSettings settings(dir.filePath("zolvex.conf"), QSettings::IniFormat);
    settings.setValue(history::kDatabaseKey, "postgresql://tech:" + kPassword + "@db:54x32/shared");
    QProcessEnvironment environment;

    Location location = history::configuredLocation(settings, environment, dir.path());
    QVERIFY(!location.error.isEmpty());
    QVERIFY2(location.error.contains(history::kDatabaseKey), qPrintable(location.error));
    QVERIFY(!location.error.contains(kPassword));
    QVERIFY(!location.describe().contains(kPassword));

    history::Store store(location);
    QString error;
    QVERIFY(!store.open(&error));
    QCOMPARE(error, location.error);
    QVERIFY(!QFile::exists(dir.filePath("history.sqlite")));

    environment.insert(history::kDatabaseVariable, "mysql://db/shared");
    location = history::configuredLocation(settings, environment, dir.path());
    QVERIFY2(location.error.contains(history::kDatabaseVariable), qPrintable(location.error));
}

// zolvex and the history window have different application names; both
// must find the same history, and the training program its own.
void TestHistoryLocation::dataFolderIgnoresApplicationName()
{
    QTemporaryDir dir;
    qputenv("XDG_DATA_HOME", dir.path().toUtf8());
    QCoreApplication::setApplicationName("zolvex");
    const QString product = history::dataFolder("zolvex");
    QCoreApplication::setApplicationName("zolvex-history");
    QCOMPARE(history::dataFolder("zolvex"), product);
    QCOMPARE(product, dir.path() + "/zolvex");
    QCOMPARE(history::dataFolder("zolvex-training"), dir.path() + "/zolvex-training");
}

void TestHistoryLocation::intervalDays_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("left"); // the file afterwards
    QTest::addColumn<int>("permissions");
    QTest::addColumn<QString>("told"); // what the notice holds; empty: none

    const int own = int(QFile::ReadOwner | QFile::WriteOwner);
    QTest::newRow("unset") << QByteArray("[history]\ndatabase=a\n")
                           << QByteArray("[history]\ndatabase=a\n") << own << "";
    QTest::newRow("another group's") << QByteArray("[other]\ninterval_days=3\n")
                                     << QByteArray("[other]\ninterval_days=3\n") << own << "";
    QTest::newRow("taken out, the rest as it was")
        << QByteArray("[history]\ndatabase=a,b;c\ninterval_days=30\npassword=\"p \"\n")
        << QByteArray("[history]\ndatabase=a,b;c\npassword=\"p \"\n") << own
        << "line 3: interval_days=30 is no longer read";
    QTest::newRow("twice, a word, CRLF")
        << QByteArray("[history]\r\ninterval_days=yearly\r\nx=1\r\n interval_days = 5\r\n")
        << QByteArray("[history]\r\nx=1\r\n") << own << "taken out of the file";
    QTest::newRow("others may change it: left alone")
        << QByteArray("[history]\ninterval_days=9\n") << QByteArray("[history]\ninterval_days=9\n")
        << (own | int(QFile::WriteGroup)) << "it could not be";
}

// The station's interval is no longer read: told once where it went, and
// the line taken out of the file, the rest and its permissions kept.
void TestHistoryLocation::intervalDays()
{
    QFETCH(QByteArray, text);
    QFETCH(int, permissions);
    QTemporaryDir dir;
    const QString file = dir.filePath("zolvex.conf");
    QFile out(file);
    QVERIFY(out.open(QIODevice::WriteOnly) && out.write(text) == text.size());
    out.close();
    QVERIFY(out.setPermissions(QFile::Permissions(permissions)));
    QFETCH(QString, told);
    const QString notice = history::takeMovedIntervalSetting(file);
    QCOMPARE(notice.isEmpty(), told.isEmpty());
    QVERIFY2(notice.contains(told), qPrintable(notice));
    QVERIFY(out.open(QIODevice::ReadOnly));
    QTEST(out.readAll(), "left");
    QCOMPARE(int(out.permissions()) & ~0x0F00, permissions); // the user's bits aside
    // Said once, where the line could be taken out.
    QCOMPARE(history::takeMovedIntervalSetting(file).isEmpty(), !told.contains("could not"));
}

namespace
{
bool writeText(const QString &path, const QByteArray &text, QFile::Permissions permissions)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(text) == text.size() && file.flush() && file.setPermissions(permissions);
}

constexpr QFile::Permissions kPrivate = QFile::ReadOwner | QFile::WriteOwner;

mode_t modeOf(const QString &path)
{
    struct stat status {
    };
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode & 07777
                                                                     : mode_t(-1);
}

QString privacyMessage(const QString &file)
{
    return QStringLiteral("The settings file %1 holds the history's password but other users can "
                          "read it; it was not used. Make it yours alone: chmod 600 %1")
        .arg(file);
}

// Puts the environment variable back as it was.
class ScopedVariable
{
public:
    ScopedVariable(const char *name, const QByteArray &value)
        : name_(name), had_(qEnvironmentVariableIsSet(name)), old_(qgetenv(name))
    {
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
    ~ScopedVariable()
    {
        if (had_)
            qputenv(name_, old_);
        else
            qunsetenv(name_);
    }

private:
    const char *name_;
    bool had_;
    QByteArray old_;
};

class ScopedUmask
{
public:
    explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(old_); }

private:
    mode_t old_;
};
} // namespace

// The file README and the manual pages name is the one the programs read.
void TestHistoryLocation::settingsFileIsTheDocumentedOne()
{
    QTemporaryDir home;
    const ScopedVariable config("XDG_CONFIG_HOME", home.path().toUtf8());
    const ScopedVariable variable(history::kDatabaseVariable, QByteArray());
    const QString file = home.path() + "/zolvex/zolvex.conf";
    QCOMPARE(history::settingsFile(), file);
    QVERIFY(writeText(file,
                      "[history]\ndatabase=postgresql://tech@db.orvane.example/fromfile\n"
                      "password=s3cret\ninterval_days=42\n",
                      kPrivate));

    history::Home product = history::productHome();
    QVERIFY2(product.location.error.isEmpty(), qPrintable(product.location.error));
    QCOMPARE(product.location.database, QString("fromfile"));
    QCOMPARE(product.location.password, QString("s3cret"));
    QVERIFY(history::takeMovedIntervalSetting().contains("interval_days=42"));

    // Readable by others: not used, and the programs say which file and why.
    QVERIFY(QFile::setPermissions(file, kPrivate | QFile::ReadGroup | QFile::ReadOther));
    product = history::productHome();
    QCOMPARE(product.location.error, privacyMessage(file));
    QVERIFY(product.location.password.isEmpty());
}

void TestHistoryLocation::passwordSettingsMustBePrivate_data()
{
    QTest::addColumn<int>("permissions");
    QTest::addColumn<QString>("settings");
    QTest::addColumn<bool>("refused");

    const QString apart = "[history]\ndatabase=postgresql://tech@db/shared\npassword=s3cret\n";
    const QString inAddress = "[history]\ndatabase=postgresql://tech:s3cret@db/shared\n";
    const QString inOption = "[history]\ndatabase=postgresql://tech@db/shared?password=s3cret\n";
    const QString none = "[history]\ndatabase=postgresql://tech@db/shared\n";
    const int ownerOnly = int(kPrivate);
    const int groupReads = ownerOnly | int(QFile::ReadGroup);
    const int othersRead = ownerOnly | int(QFile::ReadOther);
    QTest::newRow("owner only, password apart") << ownerOnly << apart << false;
    QTest::newRow("read-only to its owner") << int(QFile::ReadOwner) << apart << false;
    QTest::newRow("group reads the password") << groupReads << apart << true;
    QTest::newRow("others read the password") << othersRead << apart << true;
    QTest::newRow("others read the address's password") << othersRead << inAddress << true;
    QTest::newRow("others read the option's password") << groupReads << inOption << true;
    QTest::newRow("no password: others may read it") << othersRead << none << false;
}

void TestHistoryLocation::passwordSettingsMustBePrivate()
{
    QFETCH(int, permissions);
    QFETCH(QString, settings);
    QFETCH(bool, refused);
    QTemporaryDir dir;
    const QString file = dir.filePath("zolvex.conf");
    QVERIFY(writeText(file, settings.toUtf8(), QFile::Permissions(permissions)));
    const QSettings read(file, QSettings::IniFormat);
    const Location location =
        history::configuredLocation(read, QProcessEnvironment(), dir.filePath("data"));
    if (!refused) {
        QVERIFY2(location.error.isEmpty(), qPrintable(location.error));
        QCOMPARE(location.database, QString("shared"));
        return;
    }
    QCOMPARE(location.error, privacyMessage(file));
    QVERIFY(location.password.isEmpty());
    // Opening it fails with the reason, so runs stay pending.
    history::Store store(location);
    QString error;
    QVERIFY(!store.open(&error));
    QCOMPARE(error, privacyMessage(file));
}

void TestHistoryLocation::settingsOthersCanChange_data()
{
    QTest::addColumn<bool>("folder"); // the file's folder is changed, else the file
    QTest::addColumn<int>("mode");    // -1: as made
    QTest::addColumn<int>("owner");   // -1: the user's
    QTest::addColumn<QString>("wrong");
    const QString changed = "The settings file %1 was not used: other users can change %2, and "
                            "so point the history at another server. Make it yours alone: chmod "
                            "go-w %2";
    QTest::newRow("its group may change it") << false << 0620 << -1 << changed;
    QTest::newRow("its folder open to others") << true << 0757 << -1 << changed;
    QTest::newRow("in another user's folder")
        << true << -1 << 65534
        << "The settings file %1 was not used: %2 belongs to another user, who could point the "
           "history at another server. Make it yours: chown %3 %2";
}

// As ssh does: a settings file another user could change is not trusted,
// password or not; it could send the runs to another server.
void TestHistoryLocation::settingsOthersCanChange()
{
    QFETCH(bool, folder);
    QFETCH(int, mode);
    QFETCH(int, owner);
    QFETCH(QString, wrong);
    QTemporaryDir dir;
    const QString file = dir.filePath("zolvex/zolvex.conf");
    QVERIFY(writeText(file, "[history]\ndatabase=postgresql://tech@db/shared\n", kPrivate));
    const QString changed = folder ? dir.filePath("zolvex") : file;
    const QByteArray name = QFile::encodeName(changed);
    QVERIFY(mode < 0 || ::chmod(name.constData(), mode_t(mode)) == 0);
    if (owner >= 0 && ::chown(name.constData(), uid_t(owner), gid_t(-1)) != 0)
        QSKIP("changing a file's owner takes root");
    const Location location = history::configuredLocation(
        QSettings(file, QSettings::IniFormat), QProcessEnvironment(), dir.filePath("data"));
    QCOMPARE(location.error, wrong.replace("%1", file)
                                 .replace("%2", changed)
                                 .replace("%3", ::getpwuid(::geteuid())->pw_name));
}

void TestHistoryLocation::passwordReadWhole_data()
{
    QTest::addColumn<QString>("written"); // after "password="
    QTest::addColumn<QString>("password");

    QTest::newRow("comma") << "a,b"
                           << "a,b";
    QTest::newRow("blank after the comma") << "a, b"
                                           << "a, b";
    QTest::newRow("blanks around dropped") << "  a, b \t"
                                           << "a, b";
    QTest::newRow("a quote inside") << "pa\"ss"
                                    << "pa\"ss";
    QTest::newRow("an apostrophe") << "it's,x"
                                   << "it's,x";
    QTest::newRow("quoted, with a comma") << "\"a,b\""
                                          << "a,b";
    QTest::newRow("quoted keeps blanks at the ends") << "\" a b \""
                                                     << " a b ";
    QTest::newRow("escaped quote inside quotes") << "\"q\\\"uote\""
                                                 << "q\"uote";
    QTest::newRow("semicolon") << "semi;colon"
                               << "semi;colon";
    QTest::newRow("backslash") << "x\\y"
                               << "x\\y";
    QTest::newRow("equals sign") << "p=q"
                                 << "p=q";
}

void TestHistoryLocation::passwordReadWhole()
{
    QFETCH(QString, written);
    QTemporaryDir dir;
    const QString file = dir.filePath("zolvex.conf");
    QVERIFY(writeText(file,
                      "[other]\npassword=not this one\n[history]\n"
                      "database=postgresql://tech@db/shared\npassword=" +
                          written.toUtf8() + "\n",
                      kPrivate));
    const QSettings read(file, QSettings::IniFormat);
    const Location location =
        history::configuredLocation(read, QProcessEnvironment(), dir.filePath("data"));
    QVERIFY2(location.error.isEmpty(), qPrintable(location.error));
    QTEST(location.password, "password");
}

// A file QSettings wrote (a test's, or a tool's) is read back the same.
void TestHistoryLocation::passwordWrittenBySettings_data()
{
    QTest::addColumn<QString>("password");
    QTest::newRow("comma") << "a,b";
    QTest::newRow("blank after the comma") << "a, b";
    QTest::newRow("blank in front") << " lead";
    QTest::newRow("semicolon") << "semi;colon";
    QTest::newRow("equals sign") << "p=q";
}

void TestHistoryLocation::passwordWrittenBySettings()
{
    QFETCH(QString, password);
    QTemporaryDir dir;
    const QString file = dir.filePath("zolvex.conf");
    {
        QSettings written(file, QSettings::IniFormat);
        written.setValue(history::kDatabaseKey, "postgresql://tech@db/shared");
        written.setValue(history::kPasswordKey, password);
        written.sync();
        QCOMPARE(written.status(), QSettings::NoError);
    }
    QVERIFY(QFile::setPermissions(file, kPrivate));
    const QSettings read(file, QSettings::IniFormat);
    const Location location =
        history::configuredLocation(read, QProcessEnvironment(), dir.filePath("data"));
    QVERIFY2(location.error.isEmpty(), qPrintable(location.error));
    QCOMPARE(location.password, password);
}

void TestHistoryLocation::stationStandardWritten_data()
{
    QTest::addColumn<QByteArray>("before"); // the file's text; null: no file
    QTest::addColumn<QString>("serial");
    QTest::addColumn<QByteArray>("after");
    const QByteArray shared("[history]\r\ndatabase=postgresql://tech@db/z?a=1;b=2\r\n"
                            "password=\"a, b\"\r\n\r\n[other]\r\nstandard=x\r\n");
    QTest::newRow("no file") << QByteArray() << "VT-1"
                             << QByteArray("[history]\nstandard=\"VT-1\"\n");
    QTest::newRow("every other line as it was")
        << shared << "VT-1"
        << QByteArray("[history]\r\nstandard=\"VT-1\"\ndatabase=postgresql://tech@db/z?a=1;b=2\r\n"
                      "password=\"a, b\"\r\n\r\n[other]\r\nstandard=x\r\n");
    QTest::newRow("the one before replaced, quotes kept")
        << QByteArray("[history]\nstandard=VT-1\ninterval_days=30\n") << "VT \"2\"\\"
        << QByteArray("[history]\nstandard=\"VT \\\"2\\\"\\\\\"\ninterval_days=30\n");
    QTest::newRow("a line end in it: refused")
        << QByteArray("[history]\nstandard=VT-1\n") << "VT-2\ndatabase=x" << QByteArray();
    QTest::newRow("none") << QByteArray("[history]\nstandard=VT-1\ninterval_days=30\n") << ""
                          << QByteArray("[history]\ninterval_days=30\n");
    QTest::newRow("another group only")
        << QByteArray("[other]\nkey=1") << "VT-1"
        << QByteArray("[other]\nkey=1\n\n[history]\nstandard=\"VT-1\"\n");
}

// Named in the settings file, read back as it was given, nothing else of the
// file changed.
void TestHistoryLocation::stationStandardWritten()
{
    QFETCH(QByteArray, before);
    QFETCH(QString, serial);
    QFETCH(QByteArray, after);
    QTemporaryDir dir;
    const QString file = dir.filePath("zolvex/zolvex.conf");
    if (!before.isNull()) {
        QVERIFY(QDir().mkpath(dir.filePath("zolvex")));
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly) && out.write(before) == before.size());
    }
    // Refused (after null): the file as it was.
    QString error;
    QCOMPARE(history::setStationStandard(file, serial, &error), !after.isNull());
    QFile in(file);
    QVERIFY(in.open(QIODevice::ReadOnly));
    QCOMPARE(in.readAll(), after.isNull() ? before : after);
    if (after.isNull())
        return;
    QCOMPARE(history::stationStandard(file), serial);
    // A file made for it is yours alone.
    const auto others = QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther;
    if (before.isNull())
        QCOMPARE(QFileInfo(file).permissions() & others, QFileDevice::Permissions());
}

void TestHistoryLocation::maskPassword_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("masked");

    QTest::newRow("libpq option") << "host=db password=hunter22 dbname=z"
                                  << "hunter22"
                                  << "host=db password=*** dbname=z";
    QTest::newRow("quoted option with a blank") << "password='a b' dbname=z"
                                                << "a b"
                                                << "password=*** dbname=z";
    QTest::newRow("address") << "postgresql://tech:hunter22@db/zolvex"
                             << "hunter22"
                             << "postgresql://tech:***@db/zolvex";
    QTest::newRow("address, whatever the password") << "see postgresql://tech:other@db/z"
                                                    << ""
                                                    << "see postgresql://tech:***@db/z";
    QTest::newRow("option, whatever the password") << "password=zz x"
                                                   << ""
                                                   << "password=*** x";
    QTest::newRow("percent-encoded") << "user tech p%40ss%2Cw failed"
                                     << "p@ss,w"
                                     << "user tech *** failed";
    QTest::newRow("long: inside words too") << "abcsecretdef"
                                            << "secret"
                                            << "abc***def";
    QTest::newRow("comma in it") << "failed for a,b here"
                                 << "a,b"
                                 << "failed for *** here";
    QTest::newRow("one character, where it stands alone") << "a: authentication failed for a"
                                                          << "a"
                                                          << "***: authentication failed for ***";
    QTest::newRow("two characters, not inside a word") << "x9 rejected; ax9b and 1x9 kept"
                                                       << "x9"
                                                       << "*** rejected; ax9b and 1x9 kept";
    QTest::newRow("one character in quotes") << "user \"tech\" password \"q\""
                                             << "q"
                                             << "user \"tech\" password \"***\"";
    QTest::newRow("nothing to mask") << "connection refused"
                                     << "hunter22"
                                     << "connection refused";
}

void TestHistoryLocation::maskPassword()
{
    QFETCH(QString, text);
    QFETCH(QString, password);
    QTEST(history::maskPassword(text, password), "masked");
}

void TestHistoryLocation::failureMasksPassword_data()
{
    QTest::addColumn<QString>("way");
    QTest::addColumn<QString>("password");

    for (const char *way : {"address", "option", "settings"}) {
        for (const char *password : {"Tr0ub4dor&3", "a", "x9", "a,b", "p w"})
            QTest::addRow("%s, %s", way, password) << way << password;
    }
}

// Whichever way the password came, a driver that echoes it verbatim does
// not put it on the screen.
void TestHistoryLocation::failureMasksPassword()
{
    QFETCH(QString, way);
    QFETCH(QString, password);
    const QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(password));
    Location location;
    QString error;
    QTemporaryDir dir;
    if (way == "address") {
        QVERIFY2(history::parseLocation("postgresql://tech:" + encoded + "@db/zolvex", &location,
                                        &error),
                 qPrintable(error));
    } else if (way == "option") {
        QVERIFY2(history::parseLocation("postgresql://tech@db/zolvex?password=" + encoded,
                                        &location, &error),
                 qPrintable(error));
    } else {
        const QString file = dir.filePath("zolvex.conf");
        QVERIFY(writeText(
            file,
            "[history]\ndatabase=postgresql://tech@db/zolvex\npassword=" + password.toUtf8() + "\n",
            kPrivate));
        location = history::configuredLocation(QSettings(file, QSettings::IniFormat),
                                               QProcessEnvironment(), dir.path());
    }
    QCOMPARE(location.password, password);

    const QSqlError echoing("QPSQL: Unable to connect",
                            "FATAL:  password authentication failed for user \"tech\" with "
                            "password " +
                                password + "\nconnect string: host=db password=" + password +
                                " dbname=zolvex\n",
                            QSqlError::ConnectionError);
    QCOMPARE(history::databaseFailure(location, "cannot connect", echoing),
             QString("PostgreSQL database \"zolvex\" on db, port 5432, user \"tech\": cannot "
                     "connect: password authentication failed for user \"tech\" with password "
                     "***. connect string: host=db password=*** dbname=zolvex."));
}

void TestHistoryLocation::failureText_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("what");
    QTest::addColumn<QSqlError>("error");
    QTest::addColumn<QString>("text");

    const QString server = "postgresql://tech@db.orvane.example:5433/zolvex";
    const QString named = "PostgreSQL database \"zolvex\" on db.orvane.example, port 5433, user "
                          "\"tech\": ";
    const QString prefix =
        "connection to server at \"db.orvane.example\" (10.0.0.7), port 5433 failed: ";
    const QString busy =
        " The history is busy: another program or station holds it locked. Try again in a moment.";

    QTest::newRow("refused, tab and line ends")
        << server << "cannot connect"
        << QSqlError("QPSQL: Unable to connect",
                     prefix + "Connection refused\n\tIs the server running on that host and "
                              "accepting TCP/IP connections?\n",
                     QSqlError::ConnectionError)
        << named + "cannot connect: Connection refused. Is the server running on that host and "
                   "accepting TCP/IP connections?";
    const QString noEntry = "FATAL:  no pg_hba.conf entry for host \"10.0.0.9\", user \"tech\", "
                            "database \"zolvex\", no encryption\n";
    QTest::newRow("the same twice, prefixes repeated")
        << server + "?sslmode=prefer"
        << "cannot connect"
        << QSqlError("QPSQL: Unable to connect", prefix + noEntry + prefix + noEntry,
                     QSqlError::ConnectionError)
        << named + "cannot connect: no pg_hba.conf entry for host \"10.0.0.9\", user \"tech\", "
                   "database \"zolvex\", no encryption.";
    QTest::newRow("server without TLS")
        << server << "cannot connect"
        << QSqlError("QPSQL: Unable to connect",
                     prefix + "server does not support SSL, but SSL was required\n",
                     QSqlError::ConnectionError)
        << named + "cannot connect: server does not support SSL, but SSL was required. A "
                   "connection over the network is encrypted and the server's certificate "
                   "checked. To allow a server without TLS, add sslmode=disable to the address "
                   "(\"...?sslmode=disable\"), or sslmode=require to encrypt without checking "
                   "the certificate.";
    QTest::newRow("TLS lowered on purpose: no advice")
        << server + "?sslmode=require"
        << "cannot connect"
        << QSqlError("QPSQL: Unable to connect",
                     prefix + "SSL error: unexpected eof while reading\n",
                     QSqlError::ConnectionError)
        << named + "cannot connect: SSL error: unexpected eof while reading.";
    QTest::newRow("connection lost: a sentence over two lines, no code")
        << server << "cannot read the sensors"
        << QSqlError("QPSQL: Unable to create query",
                     "server closed the connection unexpectedly\n\tThis probably means the "
                     "server terminated abnormally\n\tbefore or while processing the "
                     "request.\n()",
                     QSqlError::StatementError)
        << named + "cannot read the sensors: server closed the connection unexpectedly. This "
                   "probably means the server terminated abnormally before or while processing "
                   "the request.";
    QTest::newRow("lock timeout")
        << server << "cannot read the runs"
        << QSqlError("QPSQL: Unable to create query",
                     "ERROR:  canceling statement due to lock timeout\nLINE 1: ...record_digest "
                     "FROM runs WHERE...\n                                       ^\n(55P03)",
                     QSqlError::StatementError, "55P03")
        << named + "cannot read the runs: canceling statement due to lock timeout." + busy;
    QTest::newRow("SQLite locked")
        << "sqlite:/srv/h.sqlite"
        << "the run could not be written"
        << QSqlError("Unable to fetch row", "database is locked", QSqlError::StatementError, "5")
        << "SQLite database /srv/h.sqlite: the run could not be written: database is locked." +
               busy;
    QTest::newRow("the driver's words only")
        << server << "cannot connect"
        << QSqlError("QPSQL: Unable to connect", "", QSqlError::ConnectionError)
        << named + "cannot connect: Unable to connect.";
}

void TestHistoryLocation::failureText()
{
    QFETCH(QString, address);
    QFETCH(QString, what);
    QFETCH(QSqlError, error);
    Location location;
    QString reason;
    QVERIFY2(history::parseLocation(address, &location, &reason), qPrintable(reason));
    QTEST(history::databaseFailure(location, what, error), "text");
}

void TestHistoryLocation::connectionOptions_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("options");

    const QString timeouts = "connect_timeout=5;keepalives=1;keepalives_idle=30;"
                             "keepalives_interval=10;keepalives_count=3;tcp_user_timeout=30000";
    QTest::newRow("TCP: TLS verified") << "postgresql://tech@db/zolvex"
                                       << "sslmode=verify-full;" + timeouts;
    QTest::newRow("socket folder: no TLS")
        << "postgresql://tech@/zolvex?host=/run/postgresql" << timeouts;
    QTest::newRow("no host: libpq's socket") << "postgresql:///zolvex" << timeouts;
    QTest::newRow("TLS lowered") << "postgresql://tech@db/zolvex?sslmode=disable"
                                 << "sslmode='disable';" + timeouts;
    QTest::newRow("another option naming sslmode")
        << "postgresql://tech@db/zolvex?application_name=sslmode%3Dx"
        << "application_name='sslmode=x';sslmode=verify-full;" + timeouts;
    QTest::newRow("timeouts of its own")
        << "postgresql://tech@db/zolvex?connect_timeout=20&keepalives_idle=5&tcp_user_timeout=1000"
        << "connect_timeout='20';keepalives_idle='5';tcp_user_timeout='1000';sslmode=verify-full;"
           "keepalives=1;keepalives_interval=10;keepalives_count=3";
    // libpq's variables may come before the address.
    QTest::newRow("an address without a host")
        << "postgresql:///zolvex?hostaddr=127.0.0.1"
        << "hostaddr='127.0.0.1';sslmode=verify-full;" + timeouts;
    QTest::newRow("a socket folder, then a host")
        << "postgresql:///zolvex?host=/nonexistent,localhost"
        << "sslmode=verify-full;" + timeouts;
    QTest::newRow("socket folders only")
        << "postgresql:///zolvex?host=/run/postgresql,@abstract" << timeouts;
    QTest::newRow("PGHOST a host") << "PGHOST=/tmp,db postgresql:///zolvex"
                                   << "sslmode=verify-full;" + timeouts;
    QTest::newRow("PGHOSTADDR") << "PGHOSTADDR=10.0.0.5 postgresql:///zolvex"
                                << "sslmode=verify-full;" + timeouts;
    QTest::newRow("PGSSLMODE chooses")
        << "PGSSLMODE=require postgresql://tech@db/zolvex" << timeouts;
}

void TestHistoryLocation::connectionOptions()
{
    QFETCH(QString, address);
    QStringList words = address.split(' ');
    const QString url = words.takeLast();
    QProcessEnvironment variables;
    for (const QString &word : words)
        variables.insert(word.section('=', 0, 0), word.section('=', 1));
    Location location;
    QString error;
    QVERIFY2(history::parseLocation(url, &location, &error), qPrintable(error));
    QTEST(history::connectionOptions(location, variables), "options");
}

void TestHistoryLocation::timeouts_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("statementMs");
    QTest::addColumn<int>("lockMs");

    QTest::newRow("defaults") << "postgresql://tech@db/zolvex"
                              << history::kDefaultStatementTimeoutMs
                              << history::kDefaultLockTimeoutMs;
    QTest::newRow("both") << "postgresql://tech@db/zolvex?statement_timeout=60000&lock_timeout=250"
                          << 60000 << 250;
    QTest::newRow("no lock limit")
        << "postgresql://tech@db/zolvex?lock_timeout=0" << history::kDefaultStatementTimeoutMs << 0;
}

void TestHistoryLocation::timeouts()
{
    QFETCH(QString, address);
    Location location;
    QString error;
    QVERIFY2(history::parseLocation(address, &location, &error), qPrintable(error));
    QTEST(location.statementTimeoutMs, "statementMs");
    QTEST(location.lockTimeoutMs, "lockMs");
    // Ours to apply, not libpq's: it would refuse them as unknown options.
    QVERIFY2(!location.options.contains("timeout"), qPrintable(location.options));
}

namespace
{
QVariant valueOn(const QSqlDatabase &db, const QString &statement)
{
    QSqlQuery query(db);
    if (!query.exec(statement) || !query.next())
        return QVariant();
    return query.value(0);
}
} // namespace

// A TCP address without an sslmode: TLS, and the server's certificate
// checked; and the connection gets its timeouts.
void TestHistoryLocation::tlsByDefault()
{
    HISTORY_NEED_POSTGRES();
    Location location;
    QString error;
    QVERIFY2(
        history::parseLocation(qEnvironmentVariable(historytest::kTlsVariable), &location, &error),
        qPrintable(error));
    QVERIFY(history::usesDefaultSslMode(location));
    history::Store store(location);
    QVERIFY2(store.open(&error), qPrintable(error));
    QCOMPARE(valueOn(store.database(), "SELECT ssl FROM pg_stat_ssl WHERE pid = pg_backend_pid()"),
             QVariant(true));
    QCOMPARE(valueOn(store.database(), "SHOW statement_timeout").toString(),
             QString::number(history::kDefaultStatementTimeoutMs / 1000) + "s");
    QCOMPARE(valueOn(store.database(), "SHOW lock_timeout").toString(),
             QString::number(history::kDefaultLockTimeoutMs / 1000) + "s");
}

// How the address reaches the loopback: "host" the host name alone,
// "address" a host address and no host, "folder first" a socket folder that
// is not there, then the host name.
void TestHistoryLocation::serverWithoutTlsRefused_data()
{
    QTest::addColumn<QString>("reached");
    QTest::newRow("by its host name") << "host";
    QTest::newRow("by its address alone") << "address";
    QTest::newRow("after a socket folder") << "folder first";
}

// A server that takes connections without TLS is refused, with how to
// allow it; allowed, it is reached.
void TestHistoryLocation::serverWithoutTlsRefused()
{
    QFETCH(QString, reached);
    HISTORY_NEED_POSTGRES();
    historytest::OwnServer server;
    QString error;
    QVERIFY2(server.init(&error, true), qPrintable(error));
    Location location = server.tcpLocation();
    QCOMPARE(location.host, QString("localhost"));
    if (reached == "address") {
        location.host.clear();
        location.options = "hostaddr=127.0.0.1";
    } else if (reached == "folder first") {
        location.host = "/nonexistent," + location.host;
    }
    {
        history::Store store(location);
        QVERIFY(!store.open(&error));
        QVERIFY2(error.startsWith(location.describe() + ": cannot connect: "), qPrintable(error));
        QVERIFY2(error.contains("add sslmode=disable to the address"), qPrintable(error));
        QVERIFY2(!error.contains(location.password), qPrintable(error));
    }
    location.options += (location.options.isEmpty() ? "" : ";") + QString("sslmode=disable");
    history::Store store(location);
    QVERIFY2(store.open(&error), qPrintable(error));
    QCOMPARE(valueOn(store.database(), "SELECT ssl FROM pg_stat_ssl WHERE pid = pg_backend_pid()"),
             QVariant(false));
}

// Another connection holds the runs locked: reading them gives up after the
// address's lock timeout and says so, it never blocks the program.
void TestHistoryLocation::lockedHistoryAnswers()
{
    HISTORY_NEED_POSTGRES();
    historytest::TestDatabase db("postgresql");
    QVERIFY2(db.ok(), qPrintable(db.error()));
    constexpr int kLockTimeoutMs = 300;
    Location location;
    QString error;
    QVERIFY2(history::parseLocation(db.url() + "&lock_timeout=" + QString::number(kLockTimeoutMs),
                                    &location, &error),
             qPrintable(error));
    history::Store store(location);
    QVERIFY2(store.open(&error), qPrintable(error));

    {
        // Should the store wait after all, the lock goes in the end and the
        // test fails on the time instead of hanging.
        historytest::TableLock holder(location);
        QVERIFY2(holder.open(&error), qPrintable(error));
        QVERIFY2(holder.take("runs", &error), qPrintable(error));

        QElapsedTimer timer;
        timer.start();
        const QList<history::Run> runs = store.runsOf("40317-00001", &error);
        const qint64 elapsed = timer.elapsed();
        holder.release();
        QVERIFY(runs.isEmpty());
        QVERIFY2(elapsed < kLockTimeoutMs + 3000, qPrintable(QString::number(elapsed)));
        QVERIFY2(error.startsWith(location.describe() + ": "), qPrintable(error));
        QVERIFY2(error.contains("lock timeout"), qPrintable(error));
        QVERIFY2(error.contains("The history is busy"), qPrintable(error));
    }
}

void TestHistoryLocation::networkFileSystem_data()
{
    QTest::addColumn<qint64>("type");
    QTest::addColumn<QString>("name");

    QTest::newRow("NFS") << qint64(0x6969) << "NFS";
    QTest::newRow("SMB") << qint64(0x517B) << "SMB";
    QTest::newRow("CIFS") << qint64(0xFF534D42) << "CIFS";
    QTest::newRow("SMB2") << qint64(0xFE534D42) << "SMB2";
    QTest::newRow("FUSE (sshfs and the like)") << qint64(0x65735546) << "FUSE";
    QTest::newRow("9P") << qint64(0x01021997) << "9P";
    QTest::newRow("ext4") << qint64(0xEF53) << "";
    QTest::newRow("btrfs") << qint64(0x9123683E) << "";
    QTest::newRow("XFS") << qint64(0x58465342) << "";
    QTest::newRow("tmpfs") << qint64(0x01021994) << "";
    QTest::newRow("overlay") << qint64(0x794C7630) << "";
}

void TestHistoryLocation::networkFileSystem()
{
    QFETCH(qint64, type);
    QTEST(history::networkFileSystem(type), "name");
}

// A configured file's folder is not made behind the technician's back.
void TestHistoryLocation::sqliteFolderMustExist()
{
    QTemporaryDir dir;
    const QString folder = dir.filePath("missing/dir");
    Location location;
    QString error;
    QVERIFY(history::parseLocation("sqlite:" + folder + "/h.sqlite", &location, &error));
    history::Store store(location);
    QVERIFY(!store.open(&error));
    QCOMPARE(error,
             "SQLite database " + folder + "/h.sqlite: its folder " + folder + " does not exist.");
    QVERIFY(!QFileInfo::exists(dir.filePath("missing")));

    // Once it is there, the file is made in it: a local disk is accepted.
    QVERIFY(QDir().mkpath(folder));
    QVERIFY2(history::prepareSQLiteFile(location, &error), qPrintable(error));
    QVERIFY2(store.open(&error), qPrintable(error));
}

// The program's own folders and its SQLite files are its user's alone,
// whatever the umask.
void TestHistoryLocation::sqliteFilesPrivate()
{
    const ScopedUmask umask(022);
    QTemporaryDir dir;
    const QString data = dir.filePath("share/zolvex");
    const Location location = history::configuredLocation(
        QSettings(dir.filePath("absent.conf"), QSettings::IniFormat), QProcessEnvironment(), data);
    QVERIFY(location.createFolder);
    history::Store store(location);
    QString error;
    QVERIFY2(store.open(&error), qPrintable(error));
    QVERIFY2(store.write(historytest::sampleRun(1), &error), qPrintable(error));

    QCOMPARE(modeOf(dir.filePath("share")), mode_t(0700));
    QCOMPARE(modeOf(data), mode_t(0700));
    const QString file = data + history::kSQLiteFile;
    QCOMPARE(location.path, file);
    QCOMPARE(modeOf(file), mode_t(0600));
    // Open in WAL mode, the store keeps these beside the file.
    for (const char *journal : {"-wal", "-shm"}) {
        QVERIFY2(QFileInfo::exists(file + journal), journal);
        QCOMPARE(modeOf(file + journal), mode_t(0600));
    }

    // Made open to others before (by an older version, or with the pending
    // runs' folder): the next opening closes it.
    QVERIFY(QFile::setPermissions(data, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                            QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                            QFile::ExeOther));
    QCOMPARE(modeOf(data), mode_t(0755));
    history::Store again(location);
    QVERIFY2(again.open(&error), qPrintable(error));
    QCOMPARE(modeOf(data), mode_t(0700));

    // A folder above that was there (XDG_DATA_HOME at a group's folder) is
    // not the program's to close; the folders it makes in it are.
    const QString shared = dir.filePath("group");
    QVERIFY(QDir().mkpath(shared) && ::chmod(QFile::encodeName(shared).constData(), 02775) == 0);
    QVERIFY2(history::makePrivateFolder(shared + "/zolvex/pending", &error), qPrintable(error));
    QCOMPARE(modeOf(shared), mode_t(02775));
    QCOMPARE(modeOf(shared + "/zolvex"), mode_t(0700));
}

QTEST_GUILESS_MAIN(TestHistoryLocation)
#include "tst_historylocation.moc"
