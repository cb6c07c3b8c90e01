// vorn-invoice run as a separate program, as scripts use it.
#include "demo_company.h"
#include "invoice_fixture.h"
#include "pgtest.h"
#include "u_dmCon.h"

#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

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
    EXPECT_NE(us.out.find("B2\t1234.5\n"), std::string::npos) << us.out;

    xlsxtest::writeFile(dir.filePath("rau.xlsx").toStdString(), "not a zip");
    const Result bad = run({"cells", dir.filePath("rau.xlsx")});
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_EQ(bad.err.rfind("EROARE - ", 0), 0u) << bad.err;
    EXPECT_EQ(bad.out, "");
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
    EXPECT_EQ(r.err, "EROARE - connection to server at \"127.0.0.1\", port 1 failed: Connection "
                     "refused Is the server running on that host and accepting TCP/IP "
                     "connections?\n");
    EXPECT_EQ(r.out, "");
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
    pgtest::exec(srv, "postgres", "DROP DATABASE nyx_mob WITH (FORCE)");
}

} // namespace
