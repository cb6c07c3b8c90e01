// vorn-invoice run as a separate program, as scripts use it.
#include "demo_company.h"
#include "invoice_fixture.h"
#include "non_files.h"
#include "pgtest.h"
#include "u_dmCon.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <chrono>
#include <cstdio>

namespace {

struct Result {
    int exitCode;
    std::string out, err;
};

Result run(const QStringList& args, const QStringList& env = {}) {
    QProcess p;
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.insert("LC_ALL", "ro_RO.UTF-8");
    for (const QString& kv : env)
        e.insert(kv.section('=', 0, 0), kv.section('=', 1));
    p.setProcessEnvironment(e);
    p.start(QStringLiteral(VORN_CLI), args);
    p.closeWriteChannel();
    EXPECT_TRUE(p.waitForFinished(60000));
    return {p.exitCode(), p.readAllStandardOutput().toStdString(),
            p.readAllStandardError().toStdString()};
}

// A file name that would pass for another line of output: a line break, a cursor
// movement and a bidirectional override; as the per-file prefix writes it, and as a
// message quoting it does (the line break a blank). Windows names hold no control
// characters: there only the override.
struct OddName {
    std::string name, prefix, inMessage;
};
const OddName kOdd =
#ifdef _WIN32
    {"fake\xE2\x80\xAEok.xlsx", "fake\\u202Eok.xlsx", "fake\\u202Eok.xlsx"};
#else
    {"fake.xlsx: Factura s-a importat in NYX\n\x1B[2K\xE2\x80\xAEok.xlsx",
     "fake.xlsx: Factura s-a importat in NYX\\x0A\\x1B[2K\\u202Eok.xlsx",
     "fake.xlsx: Factura s-a importat in NYX \\x1B[2K\\u202Eok.xlsx"};
#endif

class CliTest : public ::testing::Test {
protected:
    QString file(const std::string& name, const invoicetest::Cells& cells,
                 const std::string& sheet = "Factura") {
        const QString path = dir.filePath(QString::fromStdString(name));
        xlsxtest::writeFile(path.toStdString(), invoicetest::workbookBytes(cells, sheet));
        return path;
    }
    QTemporaryDir dir;
};

TEST_F(CliTest, HelpAndUsage) {
    const Result help = run({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("vorn-invoice import --company NAME"), std::string::npos);
    EXPECT_EQ(run({}).exitCode, 2);
    EXPECT_EQ(run({"frobnicate"}).exitCode, 2);
    EXPECT_EQ(run({"login", "--company"}).exitCode, 2);

    // The argument echoed by a usage error
    const Result odd = run({"frob\x1B]52;c;aGk=\x07\\x1B"});
    EXPECT_EQ(odd.exitCode, 2);
    EXPECT_EQ(
        odd.err.rfind("vorn-invoice: unknown command frob\\x1B]52;c;aGk=\\x07\\\\x1B\n\nUsage:", 0),
        0u)
        << odd.err;
}

TEST_F(CliTest, CellsListsTheFirstSheetRowByRowEscaped) {
    using namespace xlsxtest;
    const QString path = file("celule.xlsx", {{"B2", number(1234.5)},
                                              {"A2", inlineText("a\tb\\c\nd")},
                                              {"C1", number(45988, 14)},
                                              {"A1", boolean(false)},
                                              {"D3", styled()}});
    const Result r = run({"cells", path});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "A1\tFALSE\nC1\t27.11.2025\nA2\ta\\tb\\\\c\\nd\nB2\t1234,5\n");

    const Result us = run({"cells", path}, {"LC_ALL=en_US.UTF-8"});
#ifdef _WIN32
    // Windows takes the regional settings from the user's settings, never the environment.
    EXPECT_EQ(us.out, r.out);
#else
    EXPECT_NE(us.out.find("B2\t1234.5\n"), std::string::npos) << us.out;
#endif

    xlsxtest::writeFile(dir.filePath("rau.xlsx").toStdString(), "not a zip");
    const Result bad = run({"cells", dir.filePath("rau.xlsx")});
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_EQ(bad.err.rfind("EROARE - ", 0), 0u) << bad.err;
    EXPECT_EQ(bad.out, "");
}

// Cell texts hold whatever the workbook's _xHHHH_ escapes give: each cell is still one
// line, and no control character reaches the terminal.
TEST_F(CliTest, CellsWriteControlCharactersEscaped) {
    using namespace xlsxtest;
    const QString path =
        file("control.xlsx", {{"A1", inlineText("clear_x001B_[2J_x001B_]52;c;aGk=_x0007_")},
                              {"A2", text("C1 \xC2\x9B"
                                          "31m NEL\xC2\x85 DEL_x007F_")},
                              {"A3", text("\xE2\x80\xAE"
                                          "xslx.exe\xE2\x80\xA8 \\x1B ăîșț")}});
    const Result r = run({"cells", path});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "A1\tclear\\x1B[2J\\x1B]52;c;aGk=\\x07\n"
                     "A2\tC1 \\x9B"
                     "31m NEL\\x85 DEL\\x7F\n"
                     "A3\t\\u202Exslx.exe\\u2028 \\\\x1B ăîșț\n");
}

// Whatever the files' names and texts, check writes one line per file: the names escaped,
// the document's strings with JSON escapes for what JSON itself leaves as it is, and a
// control character in a member refused as the import function refuses it.
TEST_F(CliTest, CheckWritesOneLinePerFileWhateverItsName) {
    auto invoice = invoicetest::validInvoice();
    invoice["I4"] = xlsxtest::text("SC\xE2\x80\xAE Client\xE2\x80\xA8SRL");
    const QString good = file(kOdd.name, invoice);
    auto control = invoicetest::validInvoice();
    control["I4"] = xlsxtest::text("SC_x001B_[2J\xC2\x9B Client SRL");
    const QString withControl = file("c-" + kOdd.name, control);
    auto noNumber = invoicetest::validInvoice();
    noNumber.erase("G16");
    const QString bad = file("b-" + kOdd.name, noNumber);
    const QString missing = dir.filePath(QString::fromStdString("lipsa-" + kOdd.name));
    const std::string folder = dir.path().toStdString() + "/";

    const Result r = run({"check", good, withControl, bad, missing});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out.rfind(folder + kOdd.prefix + ": {\"cuiVorn\"", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("\"client\":\"SC\\u202e Client\\u2028SRL\""), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << "one line";
    const std::string controlLine = folder + "c-" + kOdd.prefix +
                                    ": EROARE - Campul client din documentul factura contine un "
                                    "caracter de control (U+001B)\n";
    const std::string badLine = folder + "b-" + kOdd.prefix +
                                ": EROARE - Pe linia 16 din fisier, pe coloana G trebuie scris "
                                "numarul facturii.\n";
    const std::string missingLine = folder + "lipsa-" + kOdd.prefix +
                                    ": EROARE - Cannot open the file \"" + folder + "lipsa-" +
                                    kOdd.inMessage + "\": ";
    const std::string expected = controlLine + badLine + missingLine;
    EXPECT_EQ(r.err.substr(0, expected.size()), expected) << r.err;
    EXPECT_EQ(r.err.find('\n', controlLine.size() + badLine.size()), r.err.size() - 1) << r.err;
}

TEST_F(CliTest, CheckPrintsTheDocumentOrTheFirstFailure) {
    const QString good = file("buna.xlsx", invoicetest::validInvoice());
    const Result one = run({"check", good});
    EXPECT_EQ(one.exitCode, 0) << one.err;
    EXPECT_EQ(one.out.rfind("{\"cuiVorn\":\"7102846\",", 0), 0u) << one.out;
    EXPECT_NE(one.out.find("\"cantitate\":\"1234,5\""), std::string::npos);
    EXPECT_EQ(one.out.back(), '\n');
    EXPECT_EQ(one.out.find('\n'), one.out.size() - 1) << "one line";

    auto noNumber = invoicetest::validInvoice();
    noNumber.erase("G16");
    const QString bad = file("fara-numar.xlsx", noNumber);
    const QString sheet = file("foaie.xlsx", invoicetest::validInvoice(), "Foaie1");
    const QString ext = file("factura.xls", invoicetest::validInvoice());
    const Result many = run({"check", good, bad, sheet, ext});
    EXPECT_EQ(many.exitCode, 1);
    EXPECT_EQ(many.out.rfind(good.toStdString() + ": {\"cuiVorn\"", 0), 0u) << many.out;
    EXPECT_EQ(many.err,
              bad.toStdString() +
                  ": EROARE - Pe linia 16 din fisier, pe coloana G trebuie scris numarul "
                  "facturii.\n" +
                  sheet.toStdString() + ": EROARE - Sheet-ul 1 nu se numeste \"Factura\"\n" +
                  ext.toStdString() + ": EROARE - Extensia fisier trebuie sa fie \"xlsx\"\n");
}

// A directory that cannot be reached: libpq's two-line text, as one line.
TEST_F(CliTest, UnreachableDirectoryIsOneLine) {
    const Result r = run({"import", "--company", "VORN", "--user", "demo", "--directory",
                          "127.0.0.1:1", file("a.xlsx", invoicetest::validInvoice())},
                         {"VORN_PASSWORD=demo"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err,
              std::string("EROARE - connection to server at \"127.0.0.1\", port 1 failed: ") +
                  pgtest::kConnectionRefused +
                  " Is the server running on that host and accepting TCP/IP connections?\n");
    EXPECT_EQ(r.out, "");
}

// What is not a regular file is refused at once, with the loader's message; nothing hangs.
TEST_F(CliTest, CheckRefusesWhatIsNotAFile) {
    QStringList args{"check"};
    std::string expected;
    const auto nonFiles = testfiles::makeNonFiles(dir.path().toStdString(), ".xlsx");
    for (const auto& [path, message] : nonFiles) {
        args << QString::fromStdString(path);
        // Each line is named by its file when there are several.
        expected += (nonFiles.size() > 1 ? path + ": " : "") + "EROARE - " + message + "\n";
    }
    const Result r = run(args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, expected);
}

// The reader's bound on a cell's text holds for cells (and so for check and import): a
// text of 32767 characters is listed whole, one of 32768 refused with the reader's message.
TEST_F(CliTest, CellsTakesTextsAsLongAsACellHolds) {
    std::string longest;
    for (std::size_t i = 0; i < xlsx::kMaxCellChars; ++i)
        longest += static_cast<char>('a' + i * 7 % 26);
    const Result ok = run({"cells", file("lunga.xlsx", {{"B7", xlsxtest::text(longest)}})});
    EXPECT_EQ(ok.exitCode, 0) << ok.err;
    EXPECT_EQ(ok.out, "B7\t" + longest + "\n");

    const Result over =
        run({"cells", file("prea-lunga.xlsx", {{"B7", xlsxtest::text(longest + "z")}})});
    EXPECT_EQ(over.exitCode, 1);
    EXPECT_EQ(over.err, "EROARE - The part \"xl/sharedStrings.xml\": shared string 0 is longer "
                        "than 32767 characters, the most a cell can hold\n");
    EXPECT_EQ(over.out, "");
}

// A small workbook whose line cells all point to one shared string of 32767 characters:
// its document would be of gigabytes. check refuses it in little memory and time.
TEST_F(CliTest, CheckRefusesAHugeDocumentSmall) {
    const QString path = dir.filePath("uriasa.xlsx");
    xlsxtest::writeFile(path.toStdString(), invoicetest::hugeSharedStringWorkbook());

    const auto start = std::chrono::steady_clock::now();
    const Result r = run({"check", path});
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "EROARE - Documentul factura depaseste limita de 56 MiB\n");
    EXPECT_EQ(r.out, "");
    EXPECT_LT(seconds, 5.0);
#ifndef _WIN32 // the peak of a finished child is told by POSIX only
    rusage children{};
    getrusage(RUSAGE_CHILDREN, &children);
    std::printf("[ figure ] vorn-invoice check of a %lld-byte workbook (4.6 GB of document): "
                "refused in %.2f s, peak %ld KiB\n",
                static_cast<long long>(QFileInfo(path).size()), seconds, children.ru_maxrss);
#ifdef __SANITIZE_ADDRESS__
    const long limitKiB = 1024 * 1024; // AddressSanitizer's shadow and quarantine, about 4 times
#else
    const long limitKiB = 256 * 1024;
#endif
    EXPECT_LT(children.ru_maxrss, limitKiB);
#endif
}

// Login and import against the TLS test server, as the demo does.
TEST_F(CliTest, LoginAndImport) {
    const pgtest::Server srv = pgtest::server("tls");
    const pgtest::DemoCompany demo =
        pgtest::makeDemoCompany(srv, "vorn-invoice", "rapoarte.vorn.ro");
    const std::string& company = demo.company;
    const QString where = QString::fromStdString(srv.host + ":" + std::to_string(srv.port));
    // The directory database is not the build's default; point at it through the server
    // settings only (the database name comes with the build), so rename it for the run.
    pgtest::exec(srv, "postgres", "DROP DATABASE IF EXISTS nyx_mob");
    pgtest::exec(srv, "postgres", "ALTER DATABASE " + demo.directory + " RENAME TO nyx_mob");

    const QStringList who{"--company", "VORN", "--user", "demo", "--directory", where};
    const Result ok = run(QStringList{"login"} << who, {"VORN_PASSWORD=demo"});
    EXPECT_EQ(ok.exitCode, 0) << ok.err;
    EXPECT_EQ(ok.out, "{\"company\":\"VORN\",\"user\":\"demo\",\"database\":\"" + company +
                          "\",\"role\":\"operator\",\"workingPoint\":\"Sediu\","
                          "\"reportServer\":\"rapoarte.vorn.ro\",\"reportProtocol\":\"https\"}\n");

    const Result wrong = run(QStringList{"login"} << who, {"VORN_PASSWORD=gresit"});
    EXPECT_EQ(wrong.exitCode, 1);
    EXPECT_EQ(wrong.err, "EROARE - User, Password eronate\n");
    EXPECT_EQ(wrong.out, "");

    const QString a = file("a.xlsx", invoicetest::validInvoice("1"));
    const QString b = file("b.xlsx", invoicetest::validInvoice("2"));
    const Result first = run(QStringList{"import"} << who << a << b, {"VORN_PASSWORD=demo"});
    EXPECT_EQ(first.exitCode, 0) << first.err;
    EXPECT_EQ(first.out, a.toStdString() + ": Factura s-a importat in NYX\n" + b.toStdString() +
                             ": Factura s-a importat in NYX\n");
    const Result again = run(QStringList{"import"} << who << b, {"VORN_PASSWORD=demo"});
    EXPECT_EQ(again.exitCode, 1);
    EXPECT_EQ(again.out,
              b.toStdString() +
                  ": EROARE - Factura VRN 2 pentru clientul 123 a fost deja importata\n");
    EXPECT_EQ(pgtest::value(srv, company, "SELECT count(*) FROM factura_ci_el"), "2");

    // A name that would forge a result line, and a server message quoting a control
    // character: one line per file, escaped.
    const QString odd = file(kOdd.name, invoicetest::validInvoice("3"));
    auto badAmount = invoicetest::validInvoice("4");
    badAmount["I26"] = xlsxtest::text("1_x001B_[2J");
    const QString amount = file("cantitate.xlsx", badAmount);
    const Result escaped =
        run(QStringList{"import"} << who << odd << amount, {"VORN_PASSWORD=demo"});
    EXPECT_EQ(escaped.exitCode, 1);
    EXPECT_EQ(escaped.out, dir.path().toStdString() + "/" + kOdd.prefix +
                               ": Factura s-a importat in NYX\n" + amount.toStdString() +
                               ": EROARE - Campul cantitate de pe linia 1 din documentul "
                               "factura contine un caracter de control (U+001B)\n");
    EXPECT_EQ(pgtest::value(srv, company, "SELECT count(*) FROM factura_ci_el"), "3");
    pgtest::exec(srv, "postgres", "DROP DATABASE nyx_mob WITH (FORCE)");
}

// No PG* variable of the environment reaches a connection: each of them, set alone, would
// stop or steer a plain libpq login; the program logs in as if none were set, and imports
// with all of them set at once.
TEST(CliEnvironment, PgVariablesAreIgnored) {
    pgtest::PrivateServer server(true);
    const pgtest::Server& srv = server.server();
    const pgtest::DemoCompany demo = pgtest::makeDemoCompany(srv, "vorn-invoice", "rapoarte");
    pgtest::exec(srv, "postgres", "ALTER DATABASE " + demo.directory + " RENAME TO nyx_mob");
    const QString where = QString::fromStdString(srv.host + ":" + std::to_string(srv.port));
    const QStringList who{"--company", "VORN", "--user", "demo", "--directory", where};
    const std::string session = "{\"company\":\"VORN\",\"user\":\"demo\",\"database\":\"" +
                                demo.company +
                                "\",\"role\":\"operator\",\"workingPoint\":\"Sediu\","
                                "\"reportServer\":\"rapoarte\",\"reportProtocol\":\"https\"}\n";
    // clang-format off
    const QStringList variables = {
        "PGSERVICE=nosuch", "PGSYSCONFDIR=/nonexistent", "PGSERVICEFILE=/nonexistent",
        "PGOPTIONS=-c vorn.nonsense", "PGTZ=Nowhere/Else", "PGDATESTYLE=nonsense",
        "PGGEQO=nonsense", "PGHOST=127.0.0.2", "PGPORT=1", "PGUSER=nobody",
        "PGDATABASE=nowhere", "PGPASSWORD=wrong", "PGSSLMODE=disable",
        "PGCLIENTENCODING=nonsense", "PGCONNECT_TIMEOUT=nonsense", "PGTARGETSESSIONATTRS=read-only",
    };
    // clang-format on
    for (const QString& v : variables) {
        const Result r = run(QStringList{"login"} << who, {"VORN_PASSWORD=demo", v});
        EXPECT_EQ(r.exitCode, 0) << v.toStdString() << ": " << r.err;
        EXPECT_EQ(r.out, session) << v.toStdString();
    }

    QTemporaryDir files;
    const QString a = files.filePath("a.xlsx");
    xlsxtest::writeFile(a.toStdString(), invoicetest::workbookBytes(invoicetest::validInvoice()));
    const Result r =
        run(QStringList{"import"} << who << a, QStringList{"VORN_PASSWORD=demo"} + variables);
    EXPECT_EQ(r.out, a.toStdString() + ": Factura s-a importat in NYX\n") << r.err;
    EXPECT_EQ(pgtest::value(srv, demo.company, "SELECT count(*) FROM factura_ci_el"), "1");
}

} // namespace
