// Where the history is kept: database locations as text, the environment
// and settings that choose one, and the calibration interval.

#include "core/history/location.h"
#include "core/history/store.h"

#include <QProcessEnvironment>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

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
        << "";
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
    QTest::addColumn<QVariant>("setting");
    QTest::addColumn<int>("days");

    QTest::newRow("unset") << QVariant() << 365;
    QTest::newRow("a month") << QVariant("30") << 30;
    QTest::newRow("blanks around") << QVariant(" 90 ") << 90;
    QTest::newRow("as a number") << QVariant(180) << 180;
    QTest::newRow("zero") << QVariant("0") << 365;
    QTest::newRow("negative") << QVariant("-5") << 365;
    QTest::newRow("a fraction") << QVariant("12.5") << 365;
    QTest::newRow("a word") << QVariant("yearly") << 365;
    QTest::newRow("beyond a century") << QVariant("1000000") << 365;
}

void TestHistoryLocation::intervalDays()
{
    QFETCH(QVariant, setting);
    QTemporaryDir dir;
    QSettings settings(dir.filePath("zolvex.conf"), QSettings::IniFormat);
    if (setting.isValid())
        settings.setValue(history::kIntervalKey, setting);
    QTEST(history::intervalDays(settings), "days");
}

QTEST_GUILESS_MAIN(TestHistoryLocation)
#include "tst_historylocation.moc"
