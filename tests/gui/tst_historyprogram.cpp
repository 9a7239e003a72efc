// The zolvex-history program itself: --help and --version need no display,
// and it opens the product's history or, with --training, the training
// program's own, writing the runs pending there.

#include "core/history/certificate.h"
#include "core/history/pendingfiles.h"
#include "core/history/recordreader.h"
#include "core/history/register.h"
#include "core/history/runformat.h"
#include "core/history/store.h"
#include "core/record.h"
#include "core/tipkind.h"
#include "tests/support/drifted.h"
#include "tests/support/historydatabases.h"
#include "tests/support/pdf.h"
#include "tests/support/records.h"
#include "tst_historysupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSqlQuery>
#include <QtTest>

using namespace historytest;

namespace
{

const QString kProgram = QStringLiteral(ZOLVEX_HISTORY_PROGRAM);
const QString kVersion = QStringLiteral(ZOLVEX_VERSION);

// An environment with no display at all, and data and settings folders of
// the test's own.
QProcessEnvironment bareEnvironment(const QString &home)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name :
         {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "ZOLVEX_HISTORY_DATABASE"})
        env.remove(QLatin1String(name));
    env.insert("XDG_DATA_HOME", home + "/data");
    env.insert("XDG_CONFIG_HOME", home + "/config");
    return env;
}

struct Output {
    bool finished = false;
    int code = -1;
    QString text;
};

Output run(const QStringList &arguments, const QProcessEnvironment &env)
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(kProgram, arguments);
    Output out;
    out.finished = process.waitForFinished(20000);
    out.code = process.exitCode();
    out.text = QString::fromUtf8(process.readAll());
    return out;
}

using testrecords::writeFile;

// Standard output and standard error apart.
struct Split {
    bool finished = false;
    int code = -1;
    QString out;
    QString err;
};

Split runSplit(const QStringList &arguments, const QProcessEnvironment &env)
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(kProgram, arguments);
    Split result;
    result.finished = process.waitForFinished(20000);
    result.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

// A record as the calibration screen writes it, of a validation on a sensor
// in calibration: the drifted sensor's new constants and readings as left are
// its own.
QByteArray recordOf(const QString &serial, const QDate &date)
{
    record::Inputs in = testrecords::driftedInputs(serial, date);
    in.oldSlope = driftedsensor::kNewSlopeText;
    in.oldOffset = driftedsensor::kNewOffsetText;
    in.validationHigh = driftedsensor::kLeftHighText;
    in.validationLow = driftedsensor::kLeftLowText;
    return testrecords::fileBytes(in);
}

const QDate kToday = QDate::currentDate();

// A history of three sensors (overdue, due in 65 days, validated today) and
// folders of records beside it, all under `home` (the history in `database`
// when given); the placeholders of the command lines and their paths. One
// more sensor is out of tolerance, and four reference standards are
// registered: overdue, due in 10 days, due in 100, withdrawn.
bool prepareHome(const QString &home, QMap<QString, QString> *places, QString *error,
                 const history::Location *database = nullptr)
{
    const QDir dir(home);
    const QString records = dir.filePath("records");
    *places = {
        {"{history}", dir.filePath("history.sqlite")},
        {"{csv}", dir.filePath("runs.csv")},
        {"{good}", records + "/good"},
        {"{mixed}", records + "/mixed"},
        {"{practice}", records + "/practice"},
        {"{odd}", records + "/odd"},
        {"{copies}", records + "/copies"},
        {"{verified}", records + "/verified"},
        {"{altered}", records + "/altered"},
        {"{due1}", kToday.addDays(-365).toString(Qt::ISODate)},
        {"{due2}", kToday.addDays(65).toString(Qt::ISODate)},
        {"{known}", records + "/known"},
        {"{checks}", dir.filePath("checks")},
        {"{report}", dir.filePath("due.csv")},
        {"{pdf}", dir.filePath("due.pdf")},
        {"{due3}", kToday.addDays(-330).toString(Qt::ISODate)},
        {"{due4}", kToday.addDays(-270).toString(Qt::ISODate)},
        {"{conf}", dir.filePath("config/zolvex/zolvex.conf")},
        {"{old}", kToday.addDays(-20).toString(Qt::ISODate)},
    };
    for (const int days : {-730, -400, -355, -300, -10, -5, -1, 10, 355})
        places->insert(QString("{day%1}").arg(days), kToday.addDays(days).toString(Qt::ISODate));
    history::Location location;
    location.path = places->value("{history}");
    if (database)
        location = *database;
    history::Store store(location);
    if (!store.open(error))
        return false;
    QList<history::Run> runs{
        validation("40317-05001", kToday.addDays(-730), "520.0", "200.0"),
        validation("40317-05002", kToday.addDays(-300), "520.0", "200.0"),
        validation("40317-05003", kToday, "520.0", "200.0"),
        validation("40317-05004", kToday.addDays(-10), "600.0", "200.0"),
    };
    runs[2].station = "bench-2";
    runs[3].operatorName = "hanna";
    // Records imported before: one of 05003's tip, one of a tip 05004 never had.
    for (const QString serial : {"40317-05003", "40317-05004"})
        runs << historytest::asRecord(validation(serial, kToday.addDays(-400), "520.0", "200.0"),
                                      "record:" + serial, serial.endsWith('3') ? 1 : 3);
    // Two records a station wrote with its run, one edited since.
    const QByteArray kept = recordOf("40317-05002", kToday.addDays(-300));
    const QByteArray changed = recordOf("40317-05003", kToday);
    runs[1].recordPath = places->value("{verified}") + "/kept.txt";
    runs[1].recordDigest = history::recordDigest(kept);
    runs[2].recordPath = places->value("{altered}") + "/changed.txt";
    runs[2].recordDigest = history::recordDigest(changed);
    // 05001's record file now holds 05002's.
    runs[0].recordPath = places->value("{checks}") + "/replaced/r.txt";
    runs[0].recordDigest = history::recordDigest(recordOf("40317-05001", kToday.addDays(-730)));
    // 05004's run made with a standard overdue since {old}; VT-NEW is in date.
    runs[3].standardSerial = "VT-OLD";
    for (const auto &[serial, due] : {std::pair("VT-OLD", -20), std::pair("VT-NEW", 300)}) {
        history::Standard standard;
        standard.serialNumber = serial;
        standard.tipKind = 1;
        standard.certificateNumber = "C-17";
        standard.calibratedOn = kToday.addDays(-400);
        standard.dueOn = kToday.addDays(due);
        if (!history::storeStandard(store, standard)) {
            *error = "cannot register " + standard.serialNumber;
            return false;
        }
    }
    for (const history::Run &run : runs) {
        if (!store.write(run, error))
            return false;
    }
    const QList<history::Standard> standards{
        {"VT-01", 0, 1, "C-1", kToday.addDays(-400), kToday.addDays(-5), false, {}},
        {"VT-02", 0, 2, "=2+2", kToday.addDays(-355), kToday.addDays(10), false, {}},
        {"VT-03", 0, 3, "C-3", kToday.addDays(-1), kToday.addDays(100), false, {}},
        {"VT-04", 0, 1, "C-4", kToday.addDays(-400), kToday.addDays(-5), true, {}},
    };
    for (const history::Standard &standard : standards) {
        const history::RegisterChange stored = history::storeStandard(store, standard);
        if (!stored) {
            *error = stored.reason;
            return false;
        }
    }
    QByteArray edited = changed;
    edited.replace("525.0", "555.0");
    const QList<QPair<QString, QByteArray>> files{
        {"{good}/a.txt", recordOf("40317-05100", {2025, 2, 3})},
        {"{mixed}/a.txt", recordOf("40317-05101", {2025, 2, 4})},
        {"{mixed}/damaged.txt", recordOf("40317-05102", {2025, 2, 5}).left(200)},
        {"{mixed}/practice.txt", recordOf("TR-20415", {2025, 2, 6})},
        {"{practice}/p.txt", recordOf("TR-20415", {2025, 2, 6})},
        // A name that would move the terminal's cursor and colour its text.
        {"{odd}/a\nb\x1b[31m.txt", "nothing"},
        {"{verified}/kept.txt", kept},
        {"{copies}/a.txt", recordOf("40317-05104", {2025, 2, 7})},
        {"{copies}/c/a.txt", recordOf("40317-05104", {2025, 2, 7}).replace("\r\n", "\n")},
        {"{altered}/changed.txt", edited},
        {"{known}/k.txt", recordOf("40317-05002", kToday.addDays(-1))},
        {"{checks}/replaced/r.txt", kept},
        {"{checks}/copies/again.txt", kept},
    };
    for (const auto &file : files) {
        QString path = file.first;
        path.replace(path.left(path.indexOf('/')), places->value(path.left(path.indexOf('/'))));
        if (!writeFile(path, file.second)) {
            *error = "cannot write " + path;
            return false;
        }
    }
    return true;
}

QString substituted(QString text, const QMap<QString, QString> &places)
{
    for (auto it = places.cbegin(); it != places.cend(); ++it)
        text.replace(it.key(), it.value());
    return text;
}

QStringList serialsIn(const QString &path)
{
    history::Location location;
    location.path = path;
    history::Store store(location);
    QString error;
    QStringList serials;
    if (!QFile::exists(path) || !store.open(&error))
        return serials;
    for (const history::SensorSummary &sensor : store.sensors())
        serials << sensor.serialNumber;
    return serials;
}

// The type each stored run of a serial number carries.
QStringList storedTypes(const QString &path, const QString &serial)
{
    history::Location location;
    location.path = path;
    history::Store store(location);
    QStringList types;
    for (const history::Run &run :
         store.open(nullptr) ? store.runsOf(serial) : QList<history::Run>())
        types << run.sensorType;
    return types;
}

} // namespace

class HistoryProgramTest : public QObject
{
    Q_OBJECT

private slots:
    void textWithoutDisplay_data();
    void textWithoutDisplay();
    void opensItsHistory_data();
    void opensItsHistory();
    void commands_data();
    void commands();
    void historyThatCannotOpen_data();
    void historyThatCannotOpen();
    void damagedPendingNamed_data();
    void damagedPendingNamed();
    void importWhenServerStops();
    void signOff_data();
    void signOff();
};

void HistoryProgramTest::textWithoutDisplay_data()
{
    QTest::addColumn<QString>("option");
    QTest::newRow("--help") << "--help";
    QTest::newRow("-h") << "-h";
    QTest::newRow("--version") << "--version";
    QTest::newRow("-v") << "-v";
}

void HistoryProgramTest::textWithoutDisplay()
{
    QFETCH(QString, option);
    QTemporaryDir home;
    const Output out = run({option}, bareEnvironment(home.path()));
    QVERIFY(out.finished);
    QCOMPARE(out.code, 0);
    if (option.contains('v')) {
        QCOMPARE(out.text.trimmed(), "zolvex-history " + kVersion);
    } else {
        QVERIFY2(out.text.startsWith("Usage: " + kProgram), qPrintable(out.text));
        QVERIFY2(out.text.contains("--training"), qPrintable(out.text));
        QVERIFY2(out.text.contains("--version"), qPrintable(out.text));
    }
}

void HistoryProgramTest::opensItsHistory_data()
{
    QTest::addColumn<bool>("training");
    QTest::newRow("the product's") << false;
    QTest::newRow("--training") << true;
}

void HistoryProgramTest::opensItsHistory()
{
    QFETCH(bool, training);
    QTemporaryDir home;
    QVERIFY(home.isValid());
    const QString data = home.filePath(training ? "data/zolvex-training" : "data/zolvex");
    const QString other = home.filePath(training ? "data/zolvex" : "data/zolvex-training");
    // A run that waited, never tried: written on opening, with no notice to
    // answer.
    history::PendingEntry waiting;
    waiting.run = validation("40317-05001", {2026, 3, 3}, "520.0", "200.0");
    history::Location meantFor;
    meantFor.path = data + "/history.sqlite";
    waiting.location = history::locationText(meantFor);
    QVERIFY(QDir().mkpath(data + "/pending"));
    {
        history::PendingLock lock(data + "/pending");
        QString error;
        QVERIFY2(lock.locked() && history::keepPending(data + "/pending", waiting, &error),
                 qPrintable(error));
    }
    const QString pending = history::pendingPath(data + "/pending", waiting.run.key);
    QVERIFY(QFile::exists(pending));

    QProcess process;
    QProcessEnvironment env = bareEnvironment(home.path());
    env.insert("QT_QPA_PLATFORM", "offscreen");
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(kProgram, training ? QStringList{"--training"} : QStringList{});
    QVERIFY(process.waitForStarted());
    const bool written = QTest::qWaitFor([&] { return !QFile::exists(pending); }, 20000);
    const bool stillRunning = process.state() == QProcess::Running;
    process.terminate();
    process.waitForFinished(5000);
    QVERIFY2(written, qPrintable(QString::fromUtf8(process.readAll())));
    QVERIFY2(stillRunning, qPrintable(QString::fromUtf8(process.readAll())));

    history::Location location;
    location.path = data + "/history.sqlite";
    history::Store store(location);
    QString error;
    QVERIFY2(store.open(&error), qPrintable(error));
    QCOMPARE(store.runsOf("40317-05001").size(), 1);
    // The other history was left alone.
    QVERIFY(!QFile::exists(other + "/history.sqlite"));
}

void HistoryProgramTest::commands_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("code");
    QTest::addColumn<QStringList>("out"); // lines the standard output holds
    QTest::addColumn<QStringList>("err"); // texts the standard error holds
    QTest::addColumn<QString>("holds");   // "{history}" or "training": a serial it now holds
    QTest::addColumn<QString>("serial");
    QTest::addColumn<int>("csvRows");       // rows of the CSV file written; -1: none written
    QTest::addColumn<QString>("removed");   // a file deleted first
    QTest::addColumn<QStringList>("types"); // of the serial's stored runs, oldest first
    QTest::addColumn<QString>("conf");      // the settings file's text, if any
    QTest::addColumn<QStringList>("first"); // command lines run before, arguments split by '|'
    // The due report written: a CSV file's whole text, or texts a PDF's holds
    // (split at '|').
    QTest::addColumn<QString>("report");
    QTest::addColumn<QString>("database"); // "sqlite" or "postgresql"
    QTest::addColumn<QStringList>("file"); // a file, then texts it holds afterwards

    const auto row = [](const QByteArray &name, const QStringList &arguments, int code,
                        const QStringList &out, const QStringList &err,
                        const QString &holds = QString(), const QString &serial = QString(),
                        int csvRows = -1, const QString &removed = QString(),
                        const QStringList &types = {}, const QString &conf = QString(),
                        const QStringList &first = {}, const QString &report = QString(),
                        const QString &database = "sqlite", const QStringList &file = {}) {
        QTest::newRow(name.constData())
            << arguments << code << out << err << holds << serial << csvRows << removed << types
            << conf << first << report << database << file;
    };
    const QString retire = "--retire|40317-05001|--reason|scrapped";
    const QString twoTypes = "--set-type|RT-9K|--run|record:40317-05004";
    const QString dueCsv =
        "\xEF\xBB\xBFsection,serial_number,sensor_type,tip_kind,certificate_number,"
        "last_calibrated,due,interval_days,overdue\r\n"
        "overdue,40317-05001,RT-5K-MQ,,,{day-730},{due1},365,yes\r\n"
        "due-soon,40317-05002,RT-5K-MQ,,,{day-300},{due2},365,no\r\n"
        "out-of-tolerance,40317-05004,RT-5K-MQ,,,{day-10},{day355},365,no\r\n"
        "standard-due,VT-OLD,,1,C-17,{day-400},{old},,yes\r\n"
        "standard-due,VT-01,,1,C-1,{day-400},{day-5},,yes\r\n"
        "standard-due,VT-02,,2,'=2+2,{day-355},{day10},,no\r\n";
    const QString dueText = "Due report: the next 100 days|Overdue|40317-05001|Due within 100 "
                            "days|40317-05002|Out of tolerance|40317-05004|Reference standards "
                            "due|VT-01|OVERDUE|VT-02";
    for (const char *database : {"sqlite", "postgresql"}) {
        const QByteArray on = QByteArray(" on ") + database;
        row("due report, CSV" + on, {"--due-report", "{report}", "100"}, 1,
            {"Due report written to {report}: overdue 1, due within 100 days 1, out of "
             "tolerance 1, standards due 3"},
            {"Overdue: 1, out of tolerance: 1, standards overdue: 2"}, {}, {}, -1, {}, {}, {}, {},
            dueCsv, database);
        row("due report, PDF" + on, {"--due-report", "{pdf}", "100"}, 1, {}, {}, {}, {}, -1, {}, {},
            {}, {}, dueText, database);
    }
    row("due report of nothing due", {"--training", "--due-report", "{report}"}, 0,
        {"Due report written to {report}: overdue 0, due within 30 days 0, out of tolerance 0, "
         "standards due 0"},
        {}, {}, {}, -1, {}, {}, {}, {},
        "\xEF\xBB\xBFsection,serial_number,sensor_type,tip_kind,certificate_number,"
        "last_calibrated,due,interval_days,overdue\r\n");
    row("due report, 30 days", {"--due-report", "{report}"}, 1, {}, {}, {}, {}, -1, {}, {}, {}, {},
        dueCsv.section("\r\n", 0, 1) + "\r\n" + dueCsv.section("\r\n", 3));
    row("due report, neither PDF nor CSV", {"--due-report", "{good}/due.txt"}, 2, {},
        {"--due-report writes a .pdf or a .csv file, not '{good}/due.txt'"});
    row("due report, days not a number", {"--due-report", "{report}", "soon"}, 2, {},
        {"--due-report takes a number of days"});
    row("due report into no folder", {"--due-report", "{good}/a.txt/due.csv"}, 2, {},
        {"{good}/a.txt/due.csv could not be written"});
    row("export from a day to a day",
        {"--export-csv", "{csv}", "--from", "{day-300}", "--to", "{day-10}"}, 0,
        {"Runs exported: 2 to {csv}"}, {}, {}, {}, 2);
    row("export a station's runs", {"--export-csv", "{csv}", "--station", "bench-2"}, 0,
        {"Runs exported: 1 to {csv}"}, {}, {}, {}, 1);
    row("export an operator's runs of an outcome",
        {"--export-csv", "{csv}", "--operator", "hanna", "--outcome", "validated-date-set"}, 0,
        {"Runs exported: 1 to {csv}"}, {}, {}, {}, 1);
    row("export a sensor's runs from a day",
        {"--export-csv", "{csv}", "--sensor", "40317-05003", "--from", "{day-1}"}, 0,
        {"Runs exported: 1 to {csv}"}, {}, {}, {}, 1);
    row("export an outcome none had", {"--export-csv", "{csv}", "--outcome", "recalibrated"}, 0,
        {"Runs exported: 0 to {csv}"}, {}, {}, {}, 0);
    row("export from no date", {"--export-csv", "{csv}", "--from", "2026-02-30"}, 2, {},
        {"--from takes a date as yyyy-MM-dd, not '2026-02-30'"});
    row("export from after to",
        {"--export-csv", "{csv}", "--from", "{day-10}", "--to", "{day-300}"}, 2, {},
        {"--from is after --to"});
    row("export an unknown outcome", {"--export-csv", "{csv}", "--outcome", "passed"}, 2, {},
        {"--outcome takes one of interrupted, validated-date-set,"});
    row("export for an empty operator", {"--export-csv", "{csv}", "--operator", " "}, 2, {},
        {"--operator needs a name"});
    row("station with due", {"--due", "--station", "bench-1"}, 2, {},
        {"--station goes with --export-csv"});
    const QStringList addVt9{
        "--add-standard",  "VT-9",   "--tip-kind", "2",     "--standard-certificate", "C-1",
        "--calibrated-on", "{due1}", "--due-on",   "{due2}"};
    // On both databases.
    const auto standardRow = [&row](const char *name, const QStringList &arguments, int code,
                                    const QStringList &out, const QStringList &err,
                                    const QStringList &file = {}) {
        row(name, arguments, code, out, err, {}, {}, -1, {}, {}, {}, {}, {}, "sqlite", file);
        row(QByteArray(name) + ", PostgreSQL", arguments, code, out, err, {}, {}, -1, {}, {}, {},
            {}, {}, "postgresql", file);
    };
    standardRow("add a standard", addVt9, 0, {"Standard VT-9 stored (revision 1), due on {due2}."},
                {});
    standardRow("a standard calibrated again",
                QStringList(addVt9).replaceInStrings("VT-9", "VT-NEW"), 0,
                {"Standard VT-NEW stored (revision 2), due on {due2}."}, {});
    standardRow("a standard's date that is none",
                QStringList(addVt9).replaceInStrings("{due1}", "2025-02-30"), 1, {},
                {"Standard VT-9 was not stored: the calibration date is not a date"});
    standardRow("a standard of tip kind 4", QStringList(addVt9).replaceInStrings("2", "4"), 1, {},
                {"the tip kind is 1, 2 or 3"});
    standardRow("a standard due before it was calibrated",
                QStringList(addVt9)
                    .replaceInStrings("{due2}", "{old}")
                    .replaceInStrings("{due1}", "{due2}"),
                1, {}, {"the calibration date {due2} is in the future"});
    standardRow("a standard due the day it was calibrated",
                QStringList(addVt9).replaceInStrings("{due2}", "{due1}"), 1, {},
                {"the due date {due1} is not after the calibration date {due1}"});
    standardRow("a standard without its dates", {"--add-standard", "VT-9", "--tip-kind", "2"}, 2,
                {}, {"--add-standard needs --standard-certificate, --calibrated-on, --due-on"});
    row("withdraw no standard", {"--withdraw-standard", ""}, 2, {},
        {"--withdraw-standard needs a serial number"});
    standardRow("a tip kind alone", {"--tip-kind", "2", "--standards"}, 2, {},
                {"--tip-kind goes with --add-standard"});
    standardRow("the standards, two overdue", {"--standards"}, 1, {}, {"Standards overdue: 2"});
    standardRow("withdraw a standard", {"--withdraw-standard", "VT-NEW"}, 0,
                {"Standard VT-NEW withdrawn (revision 2)."}, {});
    standardRow("withdraw a standard not registered", {"--withdraw-standard", "VT-0"}, 1, {},
                {"Standard VT-0 was not withdrawn: no standard has the serial number VT-0"});
    standardRow("the station's standard", {"--station-standard", "VT-NEW"}, 0,
                {"This station's standard is VT-NEW now."}, {}, {"{conf}", "standard=\"VT-NEW\""});
    standardRow("the station's standard not registered", {"--station-standard", "VT-0"}, 1, {},
                {"The station's standard was not set: the register has no standard VT-0"});
    standardRow("a run made with an overdue standard, exported", {"--export-csv", "{csv}"}, 0,
                {"Runs exported: 6 to {csv}"}, {},
                {"{csv}", ",standard_serial,standard_finding\r\n",
                 ",VT-OLD,standard VT-OLD was overdue (due {old})\r\n"});
    row("due: the overdue sensor", {"--due"}, 1, {"40317-05001\tRT-5K-MQ\t{due1}\toverdue"},
        {"Sensors overdue: 1"});
    row("due within 100 days", {"--due", "100"}, 1,
        {"40317-05001\tRT-5K-MQ\t{due1}\toverdue", "40317-05002\tRT-5K-MQ\t{due2}"}, {});
    row("due within 60 days: not yet", {"--due", "60"}, 1,
        {"40317-05001\tRT-5K-MQ\t{due1}\toverdue"}, {});
    row("due on the day after DAYS: not yet", {"--due", "65"}, 1,
        {"40317-05001\tRT-5K-MQ\t{due1}\toverdue"}, {});
    row("due in the empty training history", {"--training", "--due"}, 0, {}, {});
    row("export all", {"--export-csv", "{csv}"}, 0, {"Runs exported: 6 to {csv}"}, {}, {}, {}, 6);
    row("export one sensor", {"--export-csv", "{csv}", "--sensor", "40317-05002"}, 0,
        {"Runs exported: 1 to {csv}"}, {}, {}, {}, 1);
    row("export an unknown sensor", {"--sensor", "40317-09999", "--export-csv", "{csv}"}, 1, {},
        {"No runs of sensor 40317-09999 in the history"});
    row("export into no folder", {"--export-csv", "{good}/a.txt/runs.csv"}, 1, {},
        {"could not be written"});
    row("import", {"--import", "{good}"}, 0,
        {"Imported: 1", "Already in the history: 0", "Not imported: 0"}, {}, "{history}",
        "40317-05100");
    row("import, two refused", {"--import", "{mixed}"}, 1,
        {"Imported: 1", "Already in the history: 0", "Not imported: 2"},
        {"{mixed}/damaged.txt: damaged", "{mixed}/practice.txt: a practice record"}, "{history}",
        "40317-05101");
    row("import a record of a known sensor: one sensor", {"--import", "{known}"}, 0,
        {"Imported: 1"}, {}, "{history}", "40317-05002", -1, {}, {"RT-5K-MQ", "RT-5K-MQ"});
    row("set a record's type", {"--set-type", "RT-5K-MQ", "--run", "record:40317-05004"}, 0,
        {"Run record:40317-05004 is of type RT-5K-MQ now (revision 2)."}, {}, "{history}",
        "40317-05004", -1, {}, {"RT-5K-MQ", "RT-5K-MQ"});
    row("set a type of no run", {"--set-type", "RT-5K-MQ", "--run", "none"}, 1, {},
        {"The type of run none was not set: no run has the key none"});
    row("set a type with a control character",
        {"--set-type", "RT\t5", "--run", "record:40317-05004"}, 1, {}, {"no control characters"});
    row("run alone", {"--run", "record:40317-05004"}, 2, {}, {"--run goes with --set-type"});
    row("sign, a meaning it has not", {"--sign", "40317-05001", "--meaning", "seen"}, 2, {},
        {"--sign needs --meaning reviewed or approved"});
    row("output alone", {"--output", "{csv}"}, 2, {}, {"--output goes with --certificate"});
    row("certificate to no file", {"--certificate", "40317-05001"}, 2, {},
        {"--certificate needs --output FILE.pdf"});
    row("certificate of an unknown sensor", {"--certificate", "40317-09999", "--output", "{csv}"},
        1, {}, {"No runs of sensor 40317-09999 in the history."});
    row("approver rule neither on nor off", {"--approver-not-operator", "yes"}, 2, {},
        {"--approver-not-operator takes on or off, not 'yes'"});
    row("set a type of no given run", {"--set-type", "RT-5K-MQ"}, 2, {}, {"--set-type needs"});
    row("verify, a copy", {"--verify", "{checks}/copies"}, 0,
        {"copy: {checks}/copies/again.txt", "Unchanged: 0", "Copies: 1"}, {});
    row("verify, one replaced", {"--verify", "{checks}/replaced"}, 1,
        {"Unchanged: 0", "Replaced: 1"},
        {"replaced by another run's record: {checks}/replaced/r.txt"});
    row("import, the first name recorded, a copy named", {"--import", "{copies}"}, 0,
        {"Already in the history: 1", "{copies}/c/a.txt: a copy of {copies}/a.txt, which the "
                                      "history holds"},
        {}, "{history}", "40317-05104");
    row("a name with control characters, shown inert", {"--import", "{odd}"}, 1,
        {"Not imported: 1"}, {QString("{odd}/a\uFFFDb\uFFFD[31m.txt: not a calibration record")});
    row("practice into the training history", {"--import", "{practice}", "--training"}, 0,
        {"Imported: 1"}, {}, "training", "TR-20415");
    row("verify, all unchanged", {"--verify", "{verified}"}, 0,
        {"Unchanged: 1", "Altered: 0", "Not in the history: 0", "Missing: 0"}, {});
    row("verify, one altered", {"--verify", "{altered}"}, 1, {"Unchanged: 0", "Altered: 1"},
        {"altered: {altered}/changed.txt"});
    // Every records folder: the altered file is there too.
    row("verify, one missing", {"--verify", "{good}/.."}, 1,
        {"Unchanged: 0", "Altered: 1", "Missing: 1"}, {"missing: {verified}/kept.txt"}, {}, {}, -1,
        "{verified}/kept.txt");
    row("days not a number", {"--due", "soon"}, 2, {}, {"--due takes a number of days"});
    row("days negative", {"--due", "-3"}, 2, {}, {});
    row("import without a folder", {"--import"}, 2, {}, {"--import"});
    row("import of no folder", {"--import", "{good}/none"}, 2, {}, {"Not a folder"});
    row("two actions", {"--import", "{good}", "--verify", "{good}"}, 2, {},
        {"one action at a time"});
    row("sensor alone", {"--sensor", "40317-05001"}, 2, {}, {"--sensor goes with --export-csv"});
    row("sensor with due", {"--due", "--sensor", "40317-05001"}, 2, {}, {"--sensor goes with"});
    row("a stray argument", {"--verify", "{good}", "extra"}, 2, {}, {"unexpected argument"});
    row("a stray number, no action", {"30"}, 2, {}, {"unexpected argument: '30'"});
    row("the window without a display", {"--training"}, 2, {},
        {"needs a display", "--due-report, --certificate, --sign and the other actions of --help"});
    row("the station's interval told where it went", {"--due"}, 1,
        {"40317-05001\tRT-5K-MQ\t{due1}\toverdue"},
        {"zolvex.conf, line 3: interval_days=6 months is no longer read", "taken out of the file"},
        {}, {}, -1, {}, {}, "[history]\n\ninterval_days=6 months\n");
    for (const char *database : {"sqlite", "postgresql"}) {
        const QByteArray on = QByteArray(" on ") + database;
        row("retired: not due" + on, {"--due"}, 0, {}, {}, {}, {}, -1, {}, {}, {}, {retire}, {},
            database);
        row("reinstated: due again" + on, {"--due"}, 1, {"40317-05001\tRT-5K-MQ\t{due1}\toverdue"},
            {}, {}, {}, -1, {}, {}, {}, {retire, "--reinstate|40317-05001"}, {}, database);
    }
    row("retire", {"--retire", "40317-05001", "--reason", "scrapped"}, 0,
        {"Sensor RT-5K-MQ 40317-05001 is retired (revision 1)."}, {});
    row("retire without a reason", {"--retire", "40317-05001"}, 2, {}, {"--retire needs --reason"});
    row("retire for a blank reason", {"--retire", "40317-05001", "--reason", " "}, 1, {},
        {"a sensor is retired with a reason"});
    row("retire an unknown sensor", {"--retire", "40317-09999", "--reason", "lost"}, 1, {},
        {"No sensor 40317-09999 in the history."});
    row("retire twice", {"--retire", "40317-05001", "--reason", "again"}, 1, {},
        {"Not retired: sensor RT-5K-MQ 40317-05001: it is retired already (scrapped)"}, {}, {}, -1,
        {}, {}, {}, {retire});
    row("reinstate a sensor in use", {"--reinstate", "40317-05001"}, 1, {},
        {"Not reinstated: sensor RT-5K-MQ 40317-05001: it is not retired"});
    row("retire one of two types", {"--retire", "40317-05004", "--reason", "worn"}, 1, {},
        {"known under several types (RT-5K-MQ, RT-9K): name one with --sensor-type"}, {}, {}, -1,
        {}, {}, {}, {twoTypes});
    row("retire one of two types, named",
        {"--retire", "40317-05004", "--reason", "worn", "--sensor-type", "RT-9K"}, 0,
        {"Sensor RT-9K 40317-05004 is retired (revision 1)."}, {}, {}, {}, -1, {}, {}, {},
        {twoTypes});
    row("an interval of no days", {"--set-interval", "0", "--sensor-type", "RT-5K-MQ"}, 1, {},
        {"an interval is a whole number of days from 1 to 3650, not '0'"});
    row("an interval of no sensor", {"--set-interval", "90"}, 2, {}, {"--set-interval needs"});
    row("a reason alone", {"--reason", "lost"}, 2, {}, {"--reason goes with --retire"});
    row("a sensor's interval over its type's", {"--due"}, 1,
        {"40317-05001\tRT-5K-MQ\t{due3}\toverdue", "40317-05002\tRT-5K-MQ\t{due4}\toverdue"}, {},
        {}, {}, -1, {}, {}, {},
        {"--set-interval|400|--sensor-type|RT-5K-MQ", "--set-interval|30|--sensor|40317-05002"});
    row("intervals listed", {"--intervals"}, 0,
        {"40317-05001\tRT-5K-MQ\t400 days", "40317-05003\tRT-5K-MQ\t400 days"}, {}, {}, {}, -1, {},
        {}, {}, {"--set-interval|400|--sensor-type|RT-5K-MQ"});
    row("a suggestion to keep, not applied", {"--apply-suggested-interval", "40317-05003"}, 1, {},
        {"No interval applied to sensor RT-5K-MQ 40317-05003: its runs suggest keeping its 365 "
         "days"});
}

// Each action without a display (no DISPLAY, no platform plugin set), on the
// history the window opens: the summary, the reasons and the exit status.
void HistoryProgramTest::commands()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, code);
    QFETCH(QStringList, out);
    QFETCH(QStringList, err);
    QFETCH(QString, holds);
    QFETCH(QString, serial);
    QFETCH(int, csvRows);
    QFETCH(QString, removed);
    QFETCH(QStringList, types);
    QFETCH(QString, conf);
    QFETCH(QStringList, first);
    QFETCH(QString, report);
    QFETCH(QString, database);
    QFETCH(QStringList, file);
    if (database == "postgresql")
        HISTORY_NEED_POSTGRES();
    TestDatabase db(database);
    QVERIFY2(db.ok(), qPrintable(db.error()));
    QTemporaryDir home;
    QVERIFY(home.isValid());
    QMap<QString, QString> places;
    QString error;
    const history::Location location = db.location();
    QVERIFY2(prepareHome(home.path(), &places, &error, database == "sqlite" ? nullptr : &location),
             qPrintable(error));
    if (!removed.isEmpty())
        QVERIFY(QFile::remove(substituted(removed, places)));
    if (!conf.isEmpty())
        QVERIFY(writeFile(home.filePath("config/zolvex/zolvex.conf"), conf.toUtf8()));

    QProcessEnvironment env = bareEnvironment(home.path());
    env.insert("ZOLVEX_HISTORY_DATABASE",
               database == "sqlite" ? "sqlite:" + places.value("{history}") : db.url());
    for (const QString &line : first) {
        const Split before = runSplit(line.split('|'), env);
        QVERIFY2(before.code == 0, qPrintable(line + "\n" + before.out + before.err));
    }
    QStringList args;
    for (const QString &a : arguments)
        args << substituted(a, places);
    const Split result = runSplit(args, env);
    const QString shown = args.join(' ') + "\nout: " + result.out + "\nerr: " + result.err;
    QVERIFY2(result.finished, qPrintable(shown));
    QVERIFY2(result.code == code, qPrintable(QString("exit %1: ").arg(result.code) + shown));
    const QStringList outLines = result.out.split('\n');
    for (const QString &line : out)
        QVERIFY2(outLines.contains(substituted(line, places)), qPrintable(line + "\n" + shown));
    // The sensors due are all the output, one a line.
    if (arguments.contains("--due") && code != 2) {
        QStringList expected;
        for (const QString &line : out)
            expected << substituted(line, places);
        QCOMPARE(result.out.split('\n', Qt::SkipEmptyParts).join("|"), expected.join("|"));
    }
    for (const QString &text : err)
        QVERIFY2(result.err.contains(substituted(text, places)), qPrintable(text + "\n" + shown));
    if (code == 0)
        QVERIFY2(result.err.isEmpty(), qPrintable(shown));
    if (code == 2)
        QVERIFY2(result.out.isEmpty(), qPrintable(shown));
    // Told once: the setting is gone from the file.
    if (!conf.isEmpty())
        QVERIFY(!runSplit(args, env).err.contains("no longer read"));

    if (!holds.isEmpty()) {
        const QString path = holds == "training"
                                 ? home.filePath("data/zolvex-training/history.sqlite")
                                 : places.value(holds);
        // Listed once: a record of a known sensor is no second one.
        QVERIFY2(serialsIn(path).count(serial) == 1, qPrintable(serialsIn(path).join(',')));
        if (!types.isEmpty())
            QCOMPARE(storedTypes(path, serial), types);
        // Refused records never came in; the other history was left alone.
        QVERIFY(!serialsIn(places.value("{history}")).contains("TR-20415"));
    }
    if (!file.isEmpty()) {
        QFile written(places.value(file.first()));
        QVERIFY2(written.open(QIODevice::ReadOnly), qPrintable(written.fileName()));
        const QString text = QString::fromUtf8(written.readAll());
        for (const QString &part : file.mid(1))
            QVERIFY2(text.contains(substituted(part, places)), qPrintable(part + "\n" + text));
    }
    QFile csv(places.value("{csv}"));
    QCOMPARE(csv.exists(), csvRows >= 0 || file.value(0) == "{csv}");
    if (csvRows >= 0) {
        QVERIFY(csv.open(QIODevice::ReadOnly));
        const QByteArray bytes = csv.readAll();
        QVERIFY(bytes.startsWith("\xEF\xBB\xBFkey,"));
        QCOMPARE(bytes.count("\r\n"), 1 + csvRows);
        // Times a spreadsheet reads as dates, and the window's words.
        QVERIFY(csvRows == 0 ||
                QString::fromUtf8(bytes).contains(QRegularExpression(
                    R"(\r\n[^\r]*,\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,[^\r]*,"Validated, date set",)")));
    }
    // The due report: the CSV file whole, the PDF's text; none when refused.
    const qsizetype reportAt = args.indexOf("--due-report") + 1;
    if (reportAt > 0 && reportAt < args.size()) {
        const QString path = args.at(reportAt);
        QCOMPARE(QFile::exists(path), !report.isEmpty());
        if (path.endsWith(".csv") && !report.isEmpty()) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(QString::fromUtf8(file.readAll()), substituted(report, places));
        } else if (!report.isEmpty()) {
            QVERIFY2(pdfread::toolsMissing().isEmpty(), qPrintable(pdfread::toolsMissing()));
            const QString text = pdfread::plainText(path);
            for (const QString &part : substituted(report, places).split('|'))
                QVERIFY2(text.contains(part), qPrintable(part + "\n" + text));
        }
    }
}

void HistoryProgramTest::historyThatCannotOpen_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("import") << QStringList{"--import", "{good}"};
    QTest::newRow("export") << QStringList{"--export-csv", "{csv}"};
    QTest::newRow("verify") << QStringList{"--verify", "{verified}"};
    QTest::newRow("due") << QStringList{"--due", "30"};
}

// A history that cannot be opened: exit status 2, the reason without the
// password, nothing written.
void HistoryProgramTest::historyThatCannotOpen()
{
    QFETCH(QStringList, arguments);
    QTemporaryDir home;
    QMap<QString, QString> places;
    QString error;
    QVERIFY2(prepareHome(home.path(), &places, &error), qPrintable(error));
    QProcessEnvironment env = bareEnvironment(home.path());
    // No server listens on port 1.
    env.insert("ZOLVEX_HISTORY_DATABASE",
               "postgresql://technician:s3cret-word@127.0.0.1:1/zolvex?connect_timeout=2");
    QStringList args;
    for (const QString &a : arguments)
        args << substituted(a, places);
    const Split result = runSplit(args, env);
    const QString shown = "out: " + result.out + "\nerr: " + result.err;
    QVERIFY2(result.finished, qPrintable(shown));
    QVERIFY2(result.code == 2, qPrintable(QString("exit %1: ").arg(result.code) + shown));
    QVERIFY2(result.err.contains("The history could not be opened"), qPrintable(shown));
    QVERIFY2(!result.err.contains("s3cret-word"), qPrintable(shown));
    QVERIFY(result.out.isEmpty());
    QVERIFY(!QFile::exists(places.value("{csv}")));
}

void HistoryProgramTest::damagedPendingNamed_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("reason"); // empty: not set aside
    // Runs pending beside it, one for this history and one for another.
    QTest::addColumn<bool>("waiting");
    const QByteArray broken("{\"key\": \"half-writ");
    const history::Run practice = validation("TR-20415", kToday, "520.0", "200.0");
    // A station a time zone ahead may already be there.
    const history::Run tomorrow = validation("40317-05200", kToday.addDays(1), "520.0", "200.0");
    const auto row = [](const char *row, const QStringList &arguments, const history::Run &run,
                        const QByteArray &content, const QString &reason, bool waiting = false) {
        QTest::newRow(row) << arguments << QFileInfo(history::pendingPath("", run.key)).fileName()
                           << content << reason << waiting;
    };
    row("damaged, sensors overdue, runs waiting", {"--due", "30"}, practice, broken,
        "it holds no run", true);
    row("damaged, nothing due", {"--training", "--due"}, practice, broken, "it holds no run");
    row("a practice run, real", {"--verify", "{verified}"}, practice, history::toJson(practice),
        "a practice record of the training program");
    row("a practice run, training", {"--training", "--due"}, practice, history::toJson(practice),
        "");
    row("a run dated tomorrow", {"--verify", "{verified}"}, tomorrow, history::toJson(tomorrow),
        "");
}

// A pending file that cannot be taken is set aside, never deleted, and every
// action names it and ends with status 1; one that can is written into its
// history before the action, and one meant for another history is counted.
void HistoryProgramTest::damagedPendingNamed()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(QString, reason);
    QFETCH(bool, waiting);
    QTemporaryDir home;
    QMap<QString, QString> places;
    QString error;
    QVERIFY2(prepareHome(home.path(), &places, &error), qPrintable(error));
    const QString pending = home.filePath(
        arguments.contains("--training") ? "data/zolvex-training/pending" : "data/zolvex/pending");
    // A run that may be taken is meant for the history the action opens.
    history::Location opened;
    opened.path = arguments.contains("--training")
                      ? QFileInfo(pending).path() + QLatin1String(history::kSQLiteFile)
                      : places.value("{history}");
    history::PendingEntry taken{{}, {}, history::locationText(opened), {}};
    if (reason.isEmpty() && history::fromJson(content, &taken.run)) {
        QVERIFY(QDir().mkpath(pending));
        const history::PendingLock lock(pending);
        QVERIFY(lock.locked() && history::keepPending(pending, taken, &error));
    } else {
        QVERIFY(writeFile(pending + "/" + name, content));
    }
    for (const QString &serial :
         waiting ? QStringList{"40317-05009", "40317-05010"} : QStringList()) {
        history::Location meantFor; // this history, and another
        meantFor.path = serial.endsWith('9') ? places.value("{history}") : home.filePath("b.db");
        const history::PendingEntry entry{
            validation(serial, kToday.addDays(-400), "520.0", "200.0"),
            {},
            history::locationText(meantFor),
            {}};
        const history::PendingLock lock(pending);
        QVERIFY(lock.locked() && history::keepPending(pending, entry, &error));
    }
    QProcessEnvironment env = bareEnvironment(home.path());
    env.insert("ZOLVEX_HISTORY_DATABASE", "sqlite:" + places.value("{history}"));
    QStringList args;
    for (const QString &a : arguments)
        args << substituted(a, places);
    const Split result = runSplit(args, env);
    const QString shown = "out: " + result.out + "\nerr: " + result.err;
    QVERIFY2(result.finished && result.code == (reason.isEmpty() ? 0 : 1), qPrintable(shown));
    const QString aside = pending + "/damaged/" + name;
    QCOMPARE(QFile::exists(aside), !reason.isEmpty());
    // Set aside, or written into the history before the action.
    QVERIFY(!QFile::exists(pending + "/" + name));
    QCOMPARE(result.out.contains("40317-05009\t"), waiting);
    QCOMPARE(result.err.contains("Pending runs not written into the history, not counted here: 1"),
             waiting);
    if (reason.isEmpty())
        return;
    QVERIFY2(result.err.contains("damaged pending run, kept aside: " + aside + ": " + reason),
             qPrintable(shown));
    QFile kept(aside);
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), content);
}

// The server stops while an import writes: the import stops there, with one
// line that gives the cause and the count, and no toolkit message.
void HistoryProgramTest::importWhenServerStops()
{
    HISTORY_NEED_POSTGRES();
    historytest::OwnServer server;
    QString error;
    QVERIFY2(server.init(&error), qPrintable(error));
    const history::Location location = server.location();
    history::Store probe(location);
    QVERIFY2(probe.open(&error), qPrintable(error));
    // Holds the table against writes, then sees the import wait for it.
    QSqlQuery holder(probe.database());
    QVERIFY(holder.exec("BEGIN") && holder.exec("LOCK TABLE runs IN EXCLUSIVE MODE"));
    QTemporaryDir home;
    constexpr int kFiles = 250;
    for (int i = 0; i < kFiles; ++i)
        QVERIFY(writeFile(home.filePath(QString("records/%1.txt").arg(i)),
                          recordOf(QString("40317-%1").arg(10000 + i), {2025, 3, 1})));

    QProcessEnvironment env = bareEnvironment(home.path());
    env.insert("ZOLVEX_HISTORY_DATABASE",
               "postgresql://" + location.user + "@/" + location.database +
                   "?lock_timeout=60000&host=" + QUrl::toPercentEncoding(location.host) +
                   "&port=" + QString::number(location.port));
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(kProgram, {"--import", home.filePath("records")});
    QVERIFY(QTest::qWaitFor(
        [&] { return holder.exec("SELECT pid FROM pg_locks WHERE NOT granted") && holder.next(); },
        20000));
    QVERIFY2(server.stop(&error), qPrintable(error));
    QVERIFY(process.waitForFinished(20000));
    const QString err = QString::fromUtf8(process.readAllStandardError());
    QVERIFY2(process.exitStatus() == QProcess::NormalExit && process.exitCode() == 2 &&
                 err.count('\n') == 1 && err.contains("the runs could not be written") &&
                 err.startsWith(QString("The import stopped, as the history failed (not "
                                        "imported: %1 of %1 files): ")
                                    .arg(kFiles)),
             qPrintable(err));
    QVERIFY(process.readAllStandardOutput().isEmpty());
}

void HistoryProgramTest::signOff_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("sqlite") << "sqlite";
    QTest::newRow("postgresql") << "postgresql";
}

// A run certified, signed and certified again through the command line, by
// a shared station role and by signers of their own: what the PDF says, the
// same certificate printed again, a new one naming the one it replaces, the
// signer the database names, and the signatures it refuses.
void HistoryProgramTest::signOff()
{
    QFETCH(QString, kind);
    const bool pg = kind == "postgresql";
    if (pg)
        HISTORY_NEED_POSTGRES();
    QVERIFY2(pdfread::toolsMissing().isEmpty(), qPrintable(pdfread::toolsMissing()));
    TestDatabase db(kind);
    QVERIFY2(db.ok(), qPrintable(db.error()));
    const QString tag = QString::number(QRandomGenerator::global()->bounded(100000));
    QMap<QString, QString> who{{"station", db.location().user}}; // the login of each role
    who["reviewer"] = pg ? "zolvex_rev_" + tag : history::loginName();
    who["operator"] = pg ? "zolvex_op_" + tag : history::loginName();
    history::Run run =
        recalibration(validation("40317-06001", kToday.addDays(-2), "601.0", "200.0"), "0.002600",
                      "-11.00000", "525.0", "201.0");
    run.operatorName = who["operator"];
    run.standardSerial = "VT-7"; // overdue on the run's day
    QString error;
    QTemporaryDir home;
    for (const QString &path : {QString(), home.filePath("data/zolvex-training/history.sqlite")}) {
        history::Location location = db.location();
        if (!path.isEmpty()) // the same run in the training history
            location = history::Location{}, location.path = path, location.createFolder = true;
        history::Store store(location);
        QVERIFY2(store.open(&error) && store.write(run, &error), qPrintable(error));
        const history::Standard vt7{"VT-7", 0, 1, "K-7", kToday.addDays(-400), kToday.addDays(-5),
                                    false,  {}};
        QVERIFY(path.isEmpty() ? bool(history::storeStandard(store, vt7)) : true);
    }
    if (pg) {
        who["station"] = "zolvex_station_" + tag;
        const QString tables = "sensor_states, intervals, standards, certificates, "
                               "register_settings";
        // As README.md says to make them.
        QVERIFY2(
            db.exec(
                {"DO $$ BEGIN CREATE ROLE zolvex_signers NOLOGIN; EXCEPTION WHEN "
                 "duplicate_object THEN NULL; END $$",
                 "GRANT CONNECT ON DATABASE " + db.location().database + " TO zolvex_signers",
                 "GRANT USAGE ON SCHEMA public TO zolvex_signers",
                 "GRANT SELECT ON ALL TABLES IN SCHEMA public TO zolvex_signers",
                 "GRANT INSERT ON signatures TO zolvex_signers",
                 "CREATE ROLE " + who["reviewer"] + " LOGIN IN ROLE zolvex_signers",
                 "CREATE ROLE " + who["operator"] + " LOGIN IN ROLE zolvex_signers",
                 "CREATE ROLE " + who["station"] + " LOGIN",
                 "GRANT CONNECT ON DATABASE " + db.location().database + " TO " + who["station"],
                 "GRANT USAGE ON SCHEMA public TO " + who["station"],
                 "GRANT SELECT ON schema_version, history_identity, runs, signatures TO " +
                     who["station"],
                 "GRANT SELECT, INSERT ON run_revisions, " + tables + " TO " + who["station"]},
                &error),
            qPrintable(error));
    }
    const auto dropRoles = qScopeGuard([&] {
        for (const QString &role : QStringList{"reviewer", "operator", "station"})
            db.exec({"DROP OWNED BY " + who[role], "DROP ROLE " + who[role]}, &error);
    });
    const int year = QDateTime::currentDateTimeUtc().date().year();
    QMap<QString, QString> places{{"{n1}", history::certificateNumber(year, 1)},
                                  {"{n2}", history::certificateNumber(year, 2)},
                                  {"{dir}", home.path()},
                                  {"{key}", run.key}};
    for (auto it = who.cbegin(); it != who.cend(); ++it)
        places["{" + it.key() + "}"] = it.value();
    const QString serial = run.serialNumber;
    const struct {
        const char *as;
        QStringList arguments;
        int code;
        QString says; // on the standard output, else the standard error
        bool pgOnly = false;
    } steps[] = {
        {"station", {"--workshop-name", "Fuel Lab Nord"}, 0, "Set --workshop-name Fuel Lab Nord"},
        {"station",
         {"--certificate", serial, "--output", "{dir}/a.pdf"},
         0,
         "Certificate {n1} of run {key} issued to {dir}/a.pdf"},
        {"station",
         {"--certificate", serial, "--output", "{dir}/b.pdf"},
         0,
         "Certificate {n1} of run {key} printed again to {dir}/b.pdf"},
        {"station",
         {"--sign", serial, "--meaning", "reviewed"},
         1,
         "Run {key} was not signed: the role {station} may not sign",
         true},
        {"reviewer",
         {"--sign", serial, "--meaning", "reviewed"},
         0,
         "Run {key} (revision 1) signed reviewed by {reviewer}."},
        {"station",
         {"--certificate", serial, "--run", "{key}", "--output", "{dir}/c.pdf"},
         0,
         "Certificate {n2} of run {key} issued to {dir}/c.pdf, replacing {n1}"},
        {"station", {"--approver-not-operator", "on"}, 0, "Set --approver-not-operator on"},
        {"operator",
         {"--sign", serial, "--meaning", "approved"},
         1,
         "Run {key} was not signed: the operator of a run may not approve it"},
        {"station",
         {"--training", "--certificate", serial, "--output", "{dir}/t.pdf"},
         0,
         "issued to {dir}/t.pdf"},
    };
    for (const auto &step : steps) {
        if (step.pgOnly && !pg)
            continue;
        QProcessEnvironment env = bareEnvironment(home.path());
        env.insert("ZOLVEX_HISTORY_DATABASE",
                   db.url().replace(QUrl::toPercentEncoding(db.location().user) + "@",
                                    places["{" + QString(step.as) + "}"] + "@"));
        QStringList args;
        for (const QString &a : step.arguments)
            args << substituted(a, places);
        const Split result = runSplit(args, env);
        const QString shown = args.join(' ') + "\nout: " + result.out + "\nerr: " + result.err;
        QVERIFY2(result.finished && result.code == step.code, qPrintable(shown));
        QVERIFY2((step.code ? result.err : result.out).contains(substituted(step.says, places)),
                 qPrintable(shown));
        QVERIFY2(step.code || result.err.isEmpty(), qPrintable(shown));
    }
    const QString first = pdfread::plainText(home.filePath("a.pdf"));
    QCOMPARE(pdfread::plainText(home.filePath("b.pdf")), first);
    for (const QString text :
         {"Calibration certificate {n1} Workshop: Fuel Lab Nord",
          "Sensor: serial 40317-06001, type RT-5K-MQ, firmware Version 2.12",
          "As found, high: 601.0 pS/m (window 465 to 585): FAIL",
          "As found, low: 200.0 pS/m (window 175 to 225): PASS",
          "As left, high: 525.0 pS/m (window 465 to 585): PASS",
          "Constants before: slope 0.002500, offset -12.50000 Constants after: slope 0.002600, "
          "offset -11.00000",
          "Operator: {operator} Signatures: none", "Next due: {next}",
          "Standard: VT-7, tip kind 1, certificate K-7, due {vt7due} Standard finding: standard "
          "VT-7 was overdue (due {vt7due})"}) {
        places["{vt7due}"] = kToday.addDays(-5).toString(Qt::ISODate);
        places["{next}"] = kToday.addDays(363).toString(Qt::ISODate);
        QVERIFY2(first.contains(substituted(text, places)), qPrintable(text + "\n" + first));
    }
    const QString second = pdfread::plainText(home.filePath("c.pdf"));
    QVERIFY2(second.contains(substituted("Calibration certificate {n2} Replaces {n1}", places)) &&
                 second.contains(substituted("Signature: reviewed by {reviewer} at", places)),
             qPrintable(second));
    QVERIFY2(pdfread::plainText(home.filePath("t.pdf")).startsWith("TRAINING Calibration"),
             qPrintable(pdfread::plainText(home.filePath("t.pdf"))));

    // A stored certificate whose content changed is never printed again.
    QVERIFY2(
        db.exec({"UPDATE certificates SET content = replace(content, 'FAIL', 'PASS')"}, &error),
        qPrintable(error));
    QProcessEnvironment env = bareEnvironment(home.path());
    env.insert("ZOLVEX_HISTORY_DATABASE", db.url());
    const Split altered =
        runSplit({"--certificate", serial, "--output", home.filePath("d.pdf")}, env);
    QVERIFY2(altered.code == 1 &&
                 altered.err.contains(substituted("certificate {n2} was altered", places)),
             qPrintable(altered.err));
    QVERIFY(!QFile::exists(home.filePath("d.pdf")));
}

QTEST_MAIN(HistoryProgramTest)
#include "tst_historyprogram.moc"
