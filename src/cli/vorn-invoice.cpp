// vorn-invoice: the command-line companion of wVORN. It runs the program's own code
// (login, workbook cells, invoice check, import) for scripts and for checking invoices
// before they are imported.
#include "import_press.h"
#include "invoice.h"
#include "login.h"
#include "platform.h"
#include "u_dmCon.h"
#include "value_rules.h"
#include "visible_text.h"
#include "xlsx.h"

#include <QCoreApplication>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <termios.h>
#include <unistd.h>
#endif

namespace {

const char* const kUsage = R"(Usage:
  vorn-invoice login  --company NAME --user NAME [--directory HOST[:PORT]]
  vorn-invoice cells  FILE
  vorn-invoice check  FILE...
  vorn-invoice import --company NAME --user NAME [--directory HOST[:PORT]] FILE...

login   Logs in exactly as wVORN does and prints the session as one JSON line:
        {"company","user","database","role","workingPoint","reportServer","reportProtocol"}.
        The application name sent to the company database is this program's title
        (its file name up to the first full stop, lower-cased after the first letter).
cells   Prints every filled cell of the first sheet, row by row: the reference, a tab,
        the cell's text (\\, \t, \r and \n written escaped, other control characters
        as \x1B or \u202E).
check   Checks each workbook as the import window does (extension .xlsx, the first
        sheet named "Factura", the invoice's cells), then its values as the import
        function does (identity, dates, lengths, amounts), and prints its JSON document.
import  Logs in once, then imports each workbook as the import button does and prints
        one line per file: "FILE: Factura s-a importat in NYX" or "FILE: EROARE - ...".

The password is taken from the environment variable VORN_PASSWORD when it is set,
otherwise it is asked on the terminal. --directory points the directory connection at
another server for this run. Numbers and dates are written in the regional settings of
the environment (LC_ALL, LC_NUMERIC / LC_TIME, LANG).
Exit status: 0 when everything succeeded, 1 otherwise, 2 for a usage error.
Errors are written as "EROARE - " + the message on standard error. Every message is
written on one line: line breaks and tabs inside it become blanks; the other control
characters in messages and file names are written as \x1B (bidirectional controls as
\u202E), a backslash doubled only right before text that would read as such an escape.
)";

// The verb is the first argument; options and files may follow in any order, and a repeated option
// keeps its last value.
struct Options {
    std::string verb;
    std::optional<std::string> company, user, directory;
    std::vector<std::string> files;
};

// Exits with status 2, so callers need no path after the call.
[[noreturn]] void usageError(const std::string& why) {
    std::cerr << "vorn-invoice: " << visible_text::escaped(why, visible_text::Form::Line) << "\n\n"
              << kUsage;
    std::exit(2);
}

// args[0] is the program, args[1] the verb; only later arguments are read as options, so a verb of
// "--help" is handled in main. Any argument not starting with "--", "-h" aside, is taken as a
// file.
Options parse(const QStringList& args) {
    Options o;
    if (args.size() < 2)
        usageError("no command given");
    o.verb = args[1].toStdString();
    for (qsizetype i = 2; i < args.size(); ++i) {
        const std::string a = args[i].toStdString();
        // Takes the next argument whatever it looks like: "--company --user" makes the company
        // "--user".
        const auto value = [&]() -> std::string {
            if (i + 1 >= args.size())
                usageError(a + " needs a value");
            return args[++i].toStdString();
        };
        if (a == "--company")
            o.company = value();
        else if (a == "--user")
            o.user = value();
        else if (a == "--directory")
            o.directory = value();
        else if (a == "--help" || a == "-h") {
            // Help ends the run with status 0 at once, without looking at the arguments after it.
            std::cout << kUsage;
            std::exit(0);
        } else if (a.rfind("--", 0) == 0)
            usageError("unknown option " + a);
        else
            o.files.push_back(a);
    }
    return o;
}

std::string readPassword() {
    // Any value set counts, an empty one included, and nothing is asked then.
    if (const char* p = std::getenv("VORN_PASSWORD"))
        return p;
    std::string password;
#ifndef _WIN32
    termios old{};
    // The prompt and the hidden echo apply only when standard input is a terminal whose settings
    // can be read; piped input is read as one line without a prompt.
    const bool tty = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &old) == 0;
    if (tty) {
        std::cerr << "Password: " << std::flush;
        termios quiet = old;
        // Only echo is turned off; TCSAFLUSH also drops input that was typed before the prompt.
        quiet.c_lflag &= ~tcflag_t(ECHO);
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    // At end of input the password stays empty.
    std::getline(std::cin, password);
    if (tty) {
        // The saved settings come back, and the newline stands in for the Enter that was not
        // echoed.
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &old);
        std::cerr << "\n";
    }
#else
    const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    DWORD old = 0;
    // GetConsoleMode fails on redirected input, which is then read without a prompt.
    const bool console = GetConsoleMode(in, &old) != 0;
    if (console) {
        std::cerr << "Password: " << std::flush;
        SetConsoleMode(in, old & ~DWORD(ENABLE_ECHO_INPUT));
    }
    std::getline(std::cin, password);
    if (console) {
        SetConsoleMode(in, old);
        std::cerr << "\n";
    }
#endif
    return password;
}

// Logs in on dm as wVORN's login dialog does (without the remembered-login file).
void logIn(TdmCon& dm, const Options& o) {
    // Checked before the password is asked, so a missing option costs no prompt.
    if (!o.company || !o.user)
        usageError("--company and --user are required");
    if (o.directory) {
        const std::string& d = *o.directory;
        // The text is split at a colon only when it holds exactly one and no ']': "host:5433"
        // gives server "host" and port 5433, while "::1" and "[::1]:5433" go whole to setServer().
        const auto colon = d.rfind(':');
        if (colon != std::string::npos && d.find(']') == std::string::npos &&
            d.find(':') == colon) {
            dm.conNyxMob.setServer(d.substr(0, colon));
            try {
                // std::stoi takes the leading digits ("5433x" gives 5433) and throws on text
                // without any, which becomes a usage error.
                dm.conNyxMob.setPort(std::stoi(d.substr(colon + 1)));
            } catch (const std::exception&) {
                usageError("--directory: the port must be a number");
            }
        } else {
            dm.conNyxMob.setServer(d);
        }
    }
    // Asked only after the directory settings have been checked, so a bad port fails without a
    // prompt.
    const std::string password = readPassword();
    const auto dsNyxMobil = login::makeDirectoryQuery(dm.conNyxMob);
    login::run(dm, *dsNyxMobil,
               {*o.company, *o.user, password, platform::currentApplicationTitle().toStdString()});
}

// The checks of the import window's choose button: extension, load, first sheet's name.
xlsx::Workbook loadInvoiceWorkbook(const std::string& path) {
    // The extension is checked before the workbook is loaded, then the first sheet's name.
    xlsx::Workbook wb = invoice::openInvoiceWorkbook(path);
    invoice::requireFacturaSheet(wb);
    return wb;
}

// Compact, non-ASCII left unescaped, and invalid UTF-8 replaced rather than thrown, so any text
// can be printed before it is escaped onto one line.
std::string json(const nlohmann::ordered_json& value) {
    return visible_text::escaped(
        value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace),
        visible_text::Form::Json);
}

int cmdLogin(const Options& o) {
    // The session members filled by the login are printed as they stand.
    TdmCon dm;
    logIn(dm, o);
    nlohmann::ordered_json s = {{"company", dm.glNumeFirma},         {"user", dm.glUser},
                                {"database", dm.glDataBase},         {"role", dm.glUserRol},
                                {"workingPoint", dm.glEuPL},         {"reportServer", dm.glJasIP},
                                {"reportProtocol", dm.glJasProtocol}};
    std::cout << json(s) << std::endl;
    return 0;
}

int cmdCells(const Options& o) {
    if (o.files.size() != 1)
        usageError("cells takes one file");
    // Loads any workbook: neither the extension nor the sheet name is checked here.
    const xlsx::Workbook wb = xlsx::Workbook::load(o.files[0]);
    const xlsx::Regional regional = platform::systemRegional();
    const xlsx::Sheet& sheet = wb.sheet(0);
    std::string out;
    // The reference is the column name and the 1-based row: row index 4 prints row 5.
    sheet.forEachFilled([&](int col, int row) {
        out += xlsx::columnName(col) + std::to_string(row + 1) + '\t' +
               visible_text::escaped(sheet.text(col, row, regional), visible_text::Form::Cell) +
               '\n';
        // Written out in pieces of about 64 KiB, so a large sheet does not pile up in memory.
        if (out.size() > (1 << 16)) {
            std::fwrite(out.data(), 1, out.size(), stdout);
            out.clear();
        }
    });
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
}

// Runs `each` per file and prints its line; with several files each line names its file.
// The line comes escaped from `each` (or errorLine()); the file name is escaped here.
template <class F> int perFile(const Options& o, F each) {
    if (o.files.empty())
        usageError(o.verb + " needs at least one file");
    // A single checked file prints its line with no name; import always names it.
    const bool named = o.files.size() > 1 || o.verb == "import";
    int status = 0;
    for (const std::string& file : o.files) {
        const std::string prefix =
            named ? visible_text::escaped(file, visible_text::Form::Line) + ": " : "";
        std::string line;
        bool ok = true;
        try {
            std::tie(ok, line) = each(file);
        } catch (const std::exception& e) {
            ok = false;
            // An exception fails only its own file; the loop carries on with the next one.
            line = import_press::errorLine(e.what());
        }
        if (!ok)
            status = 1;
        (ok || o.verb == "import" ? std::cout : std::cerr) << prefix << line << std::endl;
    }
    // One failed file is enough to make the status 1.
    return status;
}

int cmdCheck(const Options& o) {
    const xlsx::Regional regional = platform::systemRegional();
    // Check needs no login and no database connection.
    return perFile(o, [&](const std::string& file) {
        const xlsx::Workbook wb = loadInvoiceWorkbook(file);
        std::string document = invoice::readDocument(wb.sheet(0), regional);
        // The values as the import function judges them: what it would refuse is a fault.
        const std::string fault = invoice::valueFault(document);
        if (!fault.empty())
            return std::pair{false, import_press::errorLine(fault)};
        return std::pair{true, visible_text::escaped(document, visible_text::Form::Json)};
    });
}

int cmdImport(const Options& o) {
    // Checked before the login, so no password is asked for nothing.
    if (o.files.empty())
        usageError("import needs at least one file");
    TdmCon dm;
    logIn(dm, o);
    // One login and one import function serve every file.
    const auto function = import_press::makeImportFunction(dm.conNyx);
    const xlsx::Regional regional = platform::systemRegional();
    return perFile(o, [&](const std::string& file) {
        const xlsx::Workbook wb = loadInvoiceWorkbook(file);
        std::string line = import_press::press(dm, *function, wb.sheet(0), regional);
        // Only a line equal to kSuccess counts as a success; every other line makes the status 1.
        return std::pair{line == import_press::kSuccess, line};
    });
}

} // namespace

int main(int argc, char** argv) {
    pg::removePgEnvironment(); // before anything can reach libpq
#ifdef _WIN32
    // The output is UTF-8 with LF line ends on Windows too, byte for byte what the program
    // writes elsewhere, so scripts and comparisons see the same text; the console shows
    // LF as a line break and UTF-8 once its output code page says so.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    SetConsoleOutputCP(CP_UTF8);
#endif
    // Created before parsing, since arguments() comes from it, decoded into Unicode and turned
    // back into UTF-8 by toStdString().
    QCoreApplication app(argc, argv);
    // Parsed outside the try: usage errors end the run with status 2 from usageError(), not
    // through the catch.
    const Options o = parse(QCoreApplication::arguments());
    try {
        if (o.verb == "login")
            return cmdLogin(o);
        if (o.verb == "cells")
            return cmdCells(o);
        if (o.verb == "check")
            return cmdCheck(o);
        if (o.verb == "import")
            return cmdImport(o);
        // Reached for "--help" too, because parse() reads options only after the verb.
        if (o.verb == "--help" || o.verb == "-h" || o.verb == "help") {
            std::cout << kUsage;
            return 0;
        }
        // usageError() exits, so nothing follows it.
        usageError("unknown command " + o.verb);
    } catch (const std::exception& e) {
        // A failed login or an unreadable workbook for cells ends the run with one error line and
        // status 1.
        std::cerr << import_press::errorLine(e.what()) << std::endl;
        return 1;
    }
}
