// The windows, driven through their real widgets on Qt's offscreen platform.
#include "demo_company.h"
#include "invoice_fixture.h"
#include "non_files.h"
#include "pgtest.h"
#include "spreadsheet.h"
#include "u_dmCon.h"
#include "u_fMenuVorn.h"
#include "u_fVornImportFactCiEL.h"
#include "u_frmLogin.h"
#include "utf8_path.h"
#include "vorn_application.h"
#include "vorn_objects.h"
#include "wrap_label.h"

#include <QAbstractItemModelTester>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProxyStyle>
#include <QPushButton>
#include <QStyleOptionViewItem>
#include <QTabBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>

namespace {

struct Shown {
    QString caption, text;
};

// Records what the default error display would show.
class AppTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(config.isValid());
        // The remembered-login file in a folder of the test's own. Windows takes the
        // roaming folder from the shell only: there the tests use the one of the private
        // Wine prefix they run in, and start without the file.
        qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
#ifdef _WIN32
        std::error_code ignored;
        std::filesystem::remove_all(storeFile(), ignored);
#endif
        error_display::setRecorder([this](const QString& c, const QString& t) {
            shown.push_back({c, t});
        });
        objects = std::make_unique<VornObjects>();
    }
    void TearDown() override {
#ifdef _WIN32
        std::error_code ignored;
        std::filesystem::remove_all(storeFile(), ignored);
#endif
        objects.reset();
        error_display::setRecorder({});
        OpenFileDialog::setTestAnswer({});
    }

    // Runs `inside` once the modal dialog is up (from the event loop of ShowModal).
    static void whenModal(std::function<void()> inside) {
        QTimer::singleShot(0, [inside = std::move(inside)] {
            if (!QApplication::activeModalWidget())
                return whenModal(inside); // not up yet
            inside();
        });
    }

    // The remembered-login file, where the login dialog looks for it.
    static std::filesystem::path storeFile() {
        return files::pathFromUtf8(TfrmLogin::storeFileName().toStdString());
    }
    std::string storeText() const {
        std::ifstream in(storeFile());
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    QTemporaryDir config;
    std::vector<Shown> shown;
    std::unique_ptr<VornObjects> objects;
};

TEST_F(AppTest, StartsOnTheLoginFaceWithoutConnecting) {
    ASSERT_TRUE(fMenuVorn && dmCon && frmLogin && fVornImportFactCiEL);
    EXPECT_EQ(frmLogin->parentWidget(), fMenuVorn);
    EXPECT_EQ(fVornImportFactCiEL->parentWidget(), fMenuVorn);
    EXPECT_FALSE(dmCon->conNyx.connected());
    EXPECT_FALSE(dmCon->conNyxMob.connected());

    fMenuVorn->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(fMenuVorn));
    EXPECT_EQ(fMenuVorn->windowTitle(), "fMenuVorn");
    EXPECT_EQ(fMenuVorn->size(), QSize(392, 294));
    EXPECT_TRUE(fMenuVorn->PanelLogin->isVisible());
    EXPECT_FALSE(fMenuVorn->PanelMenu->isVisible());
    EXPECT_EQ(fMenuVorn->PanelLogin->geometry(), QRect(0, 0, 392, 49));
    EXPECT_EQ(fMenuVorn->Label1->geometry().right(), 392 - 8 - 1);
    EXPECT_EQ(fMenuVorn->ButtonLogin->geometry(), QRect(16, 7, 81, 33));
    EXPECT_EQ(fMenuVorn->Label1->text(), "wVORN v. 2025.11.27");
    EXPECT_FALSE(frmLogin->isVisible());
    EXPECT_FALSE(fVornImportFactCiEL->isVisible());

    // Resizing keeps the version 8 pixels from the right edge.
    fMenuVorn->resize(600, 400);
    QApplication::processEvents();
    EXPECT_EQ(fMenuVorn->Label1->geometry().right(), 600 - 8 - 1);
    EXPECT_EQ(fMenuVorn->Label1->y(), 0);
    EXPECT_EQ(fMenuVorn->PanelLogin->geometry(), QRect(0, 0, 600, 49));
}

TEST_F(AppTest, ObjectsAreDestroyedInReverseOrder) {
    std::vector<std::string> order;
    QObject::connect(fVornImportFactCiEL, &QObject::destroyed, [&] { order.push_back("import"); });
    QObject::connect(frmLogin, &QObject::destroyed,
                     [&] { order.push_back(dmCon ? "login(dm alive)" : "login"); });
    QObject::connect(fMenuVorn, &QObject::destroyed,
                     [&] { order.push_back(dmCon ? "menu(dm alive)" : "menu"); });
    objects.reset();
    EXPECT_EQ(order, (std::vector<std::string>{"import", "login(dm alive)", "menu"}));
}

TEST_F(AppTest, ErrorDisplayShowsTheTitleAndTheFullStopRule) {
    guarded([] { throw std::runtime_error("Companie inexistenta"); });
    guarded([] { throw std::runtime_error("Nu s-a ales nici un fisier..."); });
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].caption, "app_tests"); // the executable's name, not a window caption
    EXPECT_EQ(shown[0].text, "Companie inexistenta.");
    EXPECT_EQ(shown[1].text, "Nu s-a ales nici un fisier...");
}

// The box shows a message's control characters escaped (a box would show nothing for them,
// or act on a bidirectional one), its own line breaks and tabs kept as they are.
TEST_F(AppTest, ErrorDisplayShowsControlCharactersEscaped) {
    guarded([] {
        throw std::runtime_error("Valoare \"1\x1B[2J\xC2\x85\xE2\x80\xA8\xE2\x80\xAE"
                                 "abc\"\n\t"
                                 "C:\\x64\\f.xlsx");
    });
    guarded([] { throw std::runtime_error("Sonerie\a"); });
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].text, "Valoare \"1\\x1B[2J\\x85\\u2028\\u202Eabc\"\n\tC:\\\\x64\\f.xlsx.");
    EXPECT_EQ(shown[1].text, "Sonerie\\x07.") << "the full stop rule looks at what is shown";
}

TEST_F(AppTest, MenuButtonShowsOneImportWindowAndClosingOnlyHidesIt) {
    fMenuVorn->show();
    fMenuVorn->ButtonImportFacturi->click();
    EXPECT_TRUE(fVornImportFactCiEL->isVisible());
    fVornImportFactCiEL->Memo1->setPlainText("ce a scris utilizatorul");
    fMenuVorn->ButtonImportFacturi->click();
    int windows = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        windows += w->isVisible() && dynamic_cast<TfVornImportFactCiEL*>(w) != nullptr;
    EXPECT_EQ(windows, 1);

    EXPECT_TRUE(fVornImportFactCiEL->close());
    EXPECT_FALSE(fVornImportFactCiEL->isVisible());
    fMenuVorn->ButtonImportFacturi->click();
    EXPECT_TRUE(fVornImportFactCiEL->isVisible());
    EXPECT_EQ(fVornImportFactCiEL->Memo1->toPlainText(), "ce a scris utilizatorul");

    // Closing the main window ends the program although the import window is open.
    QTimer::singleShot(0, [] { fMenuVorn->close(); });
    QTimer::singleShot(10000, [] { QApplication::exit(99); });
    EXPECT_EQ(QApplication::exec(), 0) << "the event loop did not end";
}

TEST_F(AppTest, ImportWindowLayoutFollowsItsAnchors) {
    auto* w = fVornImportFactCiEL;
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    EXPECT_EQ(w->windowTitle(), "fVornImportFactCiEL");
    EXPECT_EQ(w->ButtonAlegeFisier->text(), "Alege fisier factura");
    EXPECT_EQ(w->Button1->text(), "Importa factura in NYX");
    EXPECT_EQ(w->Button2->text(), "Clear");
    EXPECT_EQ(w->SpreadSheet1->geometry(), QRect(8, 58, 1218, 489));
    EXPECT_EQ(w->Memo1->geometry(), QRect(8, 576, 1218, 127));
    w->resize(1334, 811);
    QApplication::processEvents();
    EXPECT_EQ(w->SpreadSheet1->geometry(), QRect(8, 58, 1318, 589));
    EXPECT_EQ(w->Memo1->geometry(), QRect(8, 676, 1318, 127));
    EXPECT_EQ(w->Button2->geometry(), QRect(8, 554, 75, 20));
    EXPECT_EQ(w->Button1->geometry(), QRect(176, 27, 145, 25));

    // The empty workbook at start: one sheet "Sheet1".
    EXPECT_EQ(w->SpreadSheet1->tabs()->count(), 1);
    EXPECT_EQ(w->SpreadSheet1->tabs()->tabText(0), "Sheet1");
    QAbstractItemModelTester tester(w->SpreadSheet1->model(),
                                    QAbstractItemModelTester::FailureReportingMode::Fatal);
    EXPECT_EQ(w->SpreadSheet1->model()->headerData(27, Qt::Horizontal, Qt::DisplayRole), "AB");
}

TEST_F(AppTest, LoginDialogLayoutFocusAndClosing) {
    int result = -1;
    whenModal([&] {
        EXPECT_EQ(frmLogin->windowTitle(), "frmLogin");
        EXPECT_EQ(frmLogin->size(), QSize(362, 158));
        EXPECT_EQ(frmLogin->Edit3->echoMode(), QLineEdit::Password);
        EXPECT_EQ(frmLogin->focusWidget(), frmLogin->Edit3);
        EXPECT_TRUE(frmLogin->Button1->isDefault());
        EXPECT_EQ(frmLogin->Button1->text(), "Login");
        EXPECT_EQ(frmLogin->Edit1->geometry(), QRect(77, 22, 268, 21));
        EXPECT_EQ(frmLogin->Button1->geometry(), QRect(77, 120, 75, 30));
        EXPECT_EQ(frmLogin->Edit3->nextInFocusChain(), frmLogin->Button1);
        frmLogin->close(); // the close box
    });
    result = frmLogin->ShowModal();
    EXPECT_EQ(result, TfrmLogin::mrCancel);

    // Closing from the main window's button leaves the login face.
    whenModal([&] { frmLogin->close(); });
    fMenuVorn->ButtonLogin->click();
    EXPECT_FALSE(fMenuVorn->PanelMenu->isVisibleTo(fMenuVorn));
    EXPECT_TRUE(fMenuVorn->PanelLogin->isVisibleTo(fMenuVorn));
    EXPECT_TRUE(shown.empty());
}

// The login dialog has no cancel: Escape leaves it open; its password shows "*".
TEST_F(AppTest, LoginDialogIgnoresEscapeAndShowsStars) {
    bool openAfterEscape = false;
    whenModal([&] {
        frmLogin->Edit3->setText("parolă");
        EXPECT_EQ(frmLogin->Edit3->displayText(), "******");
        QTest::keyClick(frmLogin->Edit3, Qt::Key_Escape);
        QTest::keyClick(frmLogin, Qt::Key_Escape);
        QApplication::processEvents();
        openAfterEscape = frmLogin->isVisible();
        frmLogin->close();
    });
    EXPECT_EQ(frmLogin->ShowModal(), TfrmLogin::mrCancel);
    EXPECT_TRUE(openAfterEscape);
    EXPECT_TRUE(shown.empty());
}

struct OwnedCase {
    const char* name;
    QWidget* (*window)();
    bool modal; // while shown
};

// Both secondary windows belong to the main window the same way: a dialog-type window
// whose transient parent is the main window's (WM_TRANSIENT_FOR on X11, the owner on
// Windows), so no task-bar entry, above the main window, minimised with it. Only the
// login dialog is modal; the import window leaves the main window usable beside it.
TEST_F(AppTest, SecondaryWindowsAreOwnedByTheMainWindow) {
    // clang-format off
    const OwnedCase cases[] = {
        {"frmLogin",            [] { return static_cast<QWidget*>(frmLogin); },            true},
        {"fVornImportFactCiEL", [] { return static_cast<QWidget*>(fVornImportFactCiEL); }, false},
    };
    // clang-format on
    fMenuVorn->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(fMenuVorn));
    for (const OwnedCase& c : cases) {
        QWidget* w = c.window();
        bool checked = false;
        const auto check = [&] {
            checked = true;
            EXPECT_EQ(w->parentWidget(), fMenuVorn) << c.name;
            EXPECT_EQ(w->windowType(), Qt::Dialog) << c.name;
            ASSERT_TRUE(w->windowHandle()) << c.name;
            EXPECT_EQ(w->windowHandle()->transientParent(), fMenuVorn->windowHandle()) << c.name;
            EXPECT_EQ(w->windowHandle()->type(), Qt::Dialog) << c.name;
            EXPECT_TRUE(w->windowFlags().testFlag(Qt::WindowCloseButtonHint)) << c.name;
            EXPECT_EQ(QApplication::activeModalWidget() == w, c.modal) << c.name;
            if (QGuiApplication::platformName() == QLatin1String("xcb")) {
                // What the window manager reads (run under Xvfb by CTest).
                QProcess xprop;
                xprop.start("xprop", {"-id", QString::number(w->winId()), "WM_TRANSIENT_FOR"});
                ASSERT_TRUE(xprop.waitForFinished(10000)) << "xprop";
                EXPECT_EQ(xprop.readAllStandardOutput().trimmed().toStdString(),
                          "WM_TRANSIENT_FOR(WINDOW): window id # 0x" +
                              QString::number(fMenuVorn->winId(), 16).toStdString())
                    << c.name;
            }
            w->close();
        };
        if (c.modal) {
            whenModal(check);
            frmLogin->ShowModal();
        } else {
            fMenuVorn->ButtonImportFacturiClick();
            EXPECT_FALSE(w->isModal());
            EXPECT_EQ(w->windowModality(), Qt::NonModal);
            EXPECT_TRUE(w->windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
            EXPECT_TRUE(w->windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
            check();
        }
        EXPECT_TRUE(checked) << c.name;
        EXPECT_FALSE(w->isVisible()) << c.name;
    }
}

// The database name after a login: LabelDataBase keeps its width of 81, wraps between
// words and inside a word wider than itself, and grows downwards; nothing is cut.
TEST_F(AppTest, DatabaseNameWrapsInsideTheLabel) {
    // clang-format off
    const struct { const char* name; bool oneLine; } cases[] = {
        {"nyx_vorn",                                                 true},
        {"nyx_vorn_contabilitate_2025",                              false},
        {"baza de date a firmei",                                    false},
        {"nyx_vorn_contabilitate_si_facturare_energie_electrica_2025", false},
    };
    // clang-format on
    for (const auto& c : cases) {
        objects.reset();
        objects = std::make_unique<VornObjects>();
        fMenuVorn->show();
        dmCon->glDataBase = c.name;
        whenModal([] { frmLogin->done(QDialog::Accepted); });
        fMenuVorn->ButtonLoginClick();
        QApplication::processEvents();
        WrapLabel* label = fMenuVorn->LabelDataBase;
        ASSERT_EQ(label->text(), c.name);
        EXPECT_EQ(label->geometry().topLeft(), QPoint(6, 2)) << c.name;
        EXPECT_EQ(label->width(), 81) << c.name;
        const QStringList lines = label->lines(81);
        EXPECT_EQ(lines.join(QString()), c.name) << "every character is drawn";
        const QFontMetrics metrics(label->font());
        // One line exactly when the name is narrower than the label in the font at hand;
        // with this system's fonts, as the table says (Wine's fonts differ).
        EXPECT_EQ(lines.size() == 1, metrics.horizontalAdvance(c.name) <= 81) << c.name;
#ifndef _WIN32
        EXPECT_EQ(lines.size() == 1, c.oneLine) << c.name;
#endif
        for (const QString& line : lines)
            EXPECT_LE(metrics.horizontalAdvance(line.trimmed()), 81) << line.toStdString();
        EXPECT_EQ(label->height(), label->heightForWidth(81)) << c.name;
        EXPECT_GE(label->height(), lines.size() * metrics.height()) << c.name;

        // Ink down to the last line: rows with a pixel other than the background (the
        // commonest colour).
        const QImage image = label->grab().toImage();
        std::map<QRgb, int> counts;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                ++counts[image.pixel(x, y)];
        const QRgb background =
            std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) {
                return a.second < b.second;
            })->first;
        int lastInked = -1;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (image.pixel(x, y) != background)
                    lastInked = y;
        EXPECT_GE(lastInked, (lines.size() - 1) * metrics.height()) << c.name;
    }
}

TEST_F(AppTest, RememberedLoginIsLoadedOnEveryShowingAndSavedOnEveryAttempt) {
    const std::filesystem::path file = storeFile();
    std::ofstream(file) << R"({"columns":[{"name":"company"},{"name":"username"}],)"
                           R"("rows":[{"company":"VORN","username":"ion"}]})";
    // The directory is unreachable here: the attempt fails after the save.
    dmCon->conNyxMob.setServer("127.0.0.1");
    dmCon->conNyxMob.setPort(1);
    whenModal([&] {
        EXPECT_EQ(frmLogin->Edit1->text(), "VORN");
        EXPECT_EQ(frmLogin->Edit2->text(), "ion");
        frmLogin->Edit1->setText("Alta firma");
        frmLogin->Edit3->setText("secret");
        QTest::keyClick(frmLogin->Edit3, Qt::Key_Return); // Enter presses Login
        EXPECT_TRUE(frmLogin->isVisible()) << "a failed login keeps the dialog open";
        EXPECT_EQ(frmLogin->Edit3->text(), "secret");
        frmLogin->close();
    });
    EXPECT_EQ(frmLogin->ShowModal(), TfrmLogin::mrCancel);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_NE(shown[0].text.indexOf("127.0.0.1"), -1) << shown[0].text.toStdString();
    EXPECT_NE(shown[0].text.indexOf(QString(pgtest::kConnectionRefused) + "\n\tIs the server"), -1)
        << "an error box keeps libpq's text as it is";
    const std::string saved = storeText();
    EXPECT_NE(saved.find("\"company\":\"Alta firma\""), std::string::npos) << saved;
    EXPECT_EQ(saved.find("secret"), std::string::npos) << "never the password";
    EXPECT_EQ(dmCon->glNumeFirma, "Alta firma");

    // Changed by another program in between: the next showing shows the new content.
    std::ofstream(file) << R"({"columns":[{"name":"company"},{"name":"username"}],"rows":[]})";
    whenModal([&] {
        EXPECT_EQ(frmLogin->Edit1->text(), "");
        EXPECT_EQ(frmLogin->Edit2->text(), "");
        EXPECT_EQ(frmLogin->Edit3->text(), "secret") << "the password box keeps its text";
        frmLogin->close();
    });
    frmLogin->ShowModal();
}

TEST_F(AppTest, UnreadableRememberedFileIsShownAndTheDialogStillOpens) {
    std::ofstream(storeFile()) << "{ broken";
    bool opened = false;
    whenModal([&] {
        opened = frmLogin->isVisible();
        frmLogin->close();
    });
    frmLogin->ShowModal();
    EXPECT_TRUE(opened);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_NE(shown[0].text.indexOf("not valid JSON"), -1) << shown[0].text.toStdString();
}

TEST_F(AppTest, UnwritableRememberedFileStopsTheAttemptBeforeAnyDatabase) {
#ifdef _WIN32
    // A folder in the file's place: the save fails for anybody.
    ASSERT_TRUE(QDir().mkpath(TfrmLogin::storeFileName()));
#else
    // The file is a link to itself: the save fails for anybody, root included.
    ASSERT_TRUE(QFile::link("NyxPelra.json", config.path() + "/NyxPelra.json"));
#endif
    whenModal([&] {
        frmLogin->Edit1->setText("VORN");
        frmLogin->Button1->click();
        frmLogin->close();
    });
    frmLogin->ShowModal();
#ifdef _WIN32
    // The folder is there to be read first: the showing says so, then the attempt.
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_NE(shown[0].text.indexOf("is a folder, not a file"), -1) << shown[0].text.toStdString();
    shown.erase(shown.begin());
#endif
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_NE(shown[0].text.indexOf("NyxPelra.json"), -1) << shown[0].text.toStdString();
#ifndef _WIN32
    EXPECT_NE(shown[0].text.indexOf("Too many levels of symbolic links"), -1);
#endif
    EXPECT_EQ(dmCon->glNumeFirma, "") << "nothing of the attempt ran after the save";
    EXPECT_EQ(dmCon->conNyxMob.sessionsOpened(), 0);
}

// The texts of the cells the view draws, as the style is handed them.
class DrawnCells : public QProxyStyle {
public:
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override {
        if (const auto* item = qstyleoption_cast<const QStyleOptionViewItem*>(option);
            item && element == CE_ItemViewItem)
            texts[{item->index.row(), item->index.column()}] = item->text;
        QProxyStyle::drawControl(element, option, painter, widget);
    }
    mutable std::map<std::pair<int, int>, QString> texts; // by row, column
};

// Every visible cell as long as a cell can hold (but A1, short): the model gives the
// view the first kDisplayChars characters, never half of a character outside the BMP,
// and the tool tip the first kToolTipChars and "…"; the grid draws no more of that than
// reaches past the cell's right edge, where the style elides it.
TEST(SpreadsheetView, DrawsABoundedStartOfLongTexts) {
    constexpr int kCols = 10, kRows = 30; // more than the window shows
    const std::string astral = "\xF0\x9F\x98\x80";
    xlsxtest::WorkbookSpec book;
    book.compress = false; // the texts would compress past the reader's zip bomb ratio
    book.sheets.push_back({"Factura", {}});
    auto& cells = book.sheets[0].cells;
    for (int r = 1; r <= kRows; ++r)
        for (int c = 0; c < kCols; ++c) {
            const std::string ref = xlsx::columnName(c) + std::to_string(r);
            std::string text = ref + " ";
            while (text.size() + 8 <= xlsx::kMaxCellChars)
                text += r % 2 ? "energie " : "i.l'i.l ";
            text.resize(xlsx::kMaxCellChars, 'x');
            cells[ref] = xlsxtest::inlineText(text);
        }
    cells["A1"] = xlsxtest::text("kWh");
    // B1: the character at the end of the display prefix does not fit whole.
    cells["B1"] = xlsxtest::text(std::string(SpreadsheetModel::kDisplayChars - 1, 'b') + astral +
                                 std::string(1000, 'b'));

    DrawnCells drawn; // outlives the view that uses it
    TSpreadSheet sheet;
    sheet.setWorkbook(xlsx::Workbook::fromBytes(xlsxtest::build(book)));
    QTableView* view = sheet.view();
    view->setStyle(&drawn);
    sheet.resize(640, 480);
    sheet.show();
    QApplication::processEvents();
    drawn.texts.clear();
    view->viewport()->grab();

    const int cols = view->columnAt(view->viewport()->width() - 1) + 1;
    const int rows = view->rowAt(view->viewport()->height() - 1) + 1;
    ASSERT_GT(cols, 3);
    ASSERT_GT(rows, 10);
    ASSERT_LT(cols, kCols);
    ASSERT_LT(rows, kRows);
    EXPECT_EQ(drawn.texts.size(), static_cast<std::size_t>(cols * rows));
    const QFontMetrics metrics(view->font());
    for (const auto& [place, text] : drawn.texts) {
        const auto [row, col] = place;
        const QModelIndex index = view->model()->index(row, col);
        const QString full = QString::fromStdString(sheet.activeSheet().text(col, row, {}));
        const QString shown = index.data().toString();
        const std::string where = xlsx::columnName(col) + std::to_string(row + 1);
        if (where == "A1") {
            EXPECT_EQ(shown, "kWh");
            EXPECT_EQ(index.data(Qt::ToolTipRole).toString(), "kWh");
            EXPECT_EQ(text, "kWh");
            continue;
        }
        if (where == "B1") {
            EXPECT_EQ(shown, QString(SpreadsheetModel::kDisplayChars - 1, 'b'));
        } else {
            EXPECT_EQ(shown, full.left(SpreadsheetModel::kDisplayChars)) << where;
            EXPECT_EQ(index.data(Qt::ToolTipRole).toString(),
                      full.left(SpreadsheetModel::kToolTipChars) + QChar(0x2026))
                << where;
        }
        // What is drawn starts the display text and still reaches past the cell's edge,
        // from narrow characters too ("i.l'i.l" on even rows).
        EXPECT_TRUE(shown.startsWith(text)) << where;
        EXPECT_LT(text.size(), view->columnWidth(col)) << where;
        EXPECT_GT(metrics.horizontalAdvance(text), view->columnWidth(col)) << where;
    }
}

// The choose button with a file name handed in through the dialog's seam.
class ImportWindowTest : public AppTest {
protected:
    void choose(std::optional<QString> name) {
        OpenFileDialog::setTestAnswer([name] { return name; });
        fVornImportFactCiEL->ButtonAlegeFisier->click();
    }
    QString file(const std::string& name, const invoicetest::Cells& cells,
                 const std::string& sheet = "Factura") {
        const QString path = files.filePath(QString::fromStdString(name));
        xlsxtest::writeFile(path.toStdString(), invoicetest::workbookBytes(cells, sheet));
        return path;
    }
    QString lastShown() const { return shown.empty() ? QString() : shown.back().text; }
    const TSpreadSheet& view() const { return *fVornImportFactCiEL->SpreadSheet1; }
    QString a1() const { return view().model()->index(0, 0).data().toString(); }

    QTemporaryDir files;
};

TEST_F(ImportWindowTest, ChooseButtonOutcomes) {
    const QString good = file("factura.xlsx", {{"A1", xlsxtest::text("prima")}});
    choose(good);
    EXPECT_TRUE(shown.empty()) << lastShown().toStdString();
    EXPECT_EQ(a1(), "prima");

    // Cancelled: the earlier workbook stays.
    choose(std::nullopt);
    EXPECT_EQ(lastShown(), "Nu s-a ales nici un fisier...");
    EXPECT_EQ(a1(), "prima");

    // Refused extensions, the file not even opened.
    const QString dotted = files.filePath("dosar.xlsx");
    QDir().mkpath(dotted);
    for (const QString& name :
         {files.filePath("f.xls"), files.filePath("f.xlsm"), files.filePath("f.xlsx.bak"),
          files.filePath("fara"), dotted + "/factura"}) {
        shown.clear();
        choose(name);
        EXPECT_EQ(lastShown(), "Extensia fisier trebuie sa fie \"xlsx\"") << name.toStdString();
        EXPECT_EQ(a1(), "prima");
    }

    // A file that cannot be loaded: the reader's message, the earlier workbook stays.
    shown.clear();
    const QString broken = files.filePath("stricat.XLSX");
    xlsxtest::writeFile(broken.toStdString(), "PK\x03\x04 not really a zip");
    choose(broken);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_FALSE(lastShown().isEmpty());
    EXPECT_EQ(a1(), "prima");
    shown.clear();
    choose(files.filePath("lipsa.xlsx"));
    EXPECT_NE(lastShown().indexOf("lipsa.xlsx"), -1) << lastShown().toStdString();

    // The first sheet under another name: loaded and shown, then the message.
    shown.clear();
    choose(file("alta.xlsx", {{"A1", xlsxtest::text("a doua")}}, "factura"));
    EXPECT_EQ(lastShown(), "Sheet-ul 1 nu se numeste \"Factura\"");
    EXPECT_EQ(a1(), "a doua");
    EXPECT_EQ(view().tabs()->tabText(0), "factura");
}

// The window loads through the same loader as vorn-invoice: a FIFO, a device or a folder
// named like a workbook is refused at once with the loader's message, the earlier
// workbook staying on screen.
TEST_F(ImportWindowTest, WhatIsNotAFileIsRefusedAtOnce) {
    choose(file("factura.xlsx", {{"A1", xlsxtest::text("prima")}}));
    for (const auto& [path, message] :
         testfiles::makeNonFiles(files.path().toStdString(), ".xlsx")) {
        shown.clear();
        choose(QString::fromStdString(path));
        EXPECT_EQ(lastShown().toStdString(), message + ".");
        EXPECT_EQ(a1(), "prima");
    }
}

TEST_F(ImportWindowTest, FacturaAsSecondSheetLeavesTheFirstActive) {
    xlsxtest::WorkbookSpec book;
    book.sheets.push_back({"Instructiuni", {{"A1", xlsxtest::text("citeste")}}});
    book.sheets.push_back({"Factura", invoicetest::validInvoice()});
    const QString path = files.filePath("doua.xlsx");
    xlsxtest::writeFile(path.toStdString(), xlsxtest::build(book));
    choose(path);
    EXPECT_EQ(lastShown(), "Sheet-ul 1 nu se numeste \"Factura\"");
    EXPECT_EQ(view().activeSheetIndex(), 0);
    EXPECT_EQ(view().tabs()->count(), 2);
    EXPECT_EQ(a1(), "citeste");

    // The user may switch sheets; the import reads whichever is active.
    fVornImportFactCiEL->SpreadSheet1->tabs()->setCurrentIndex(1);
    EXPECT_EQ(view().activeSheetIndex(), 1);
    QAbstractItemModelTester tester(view().model(),
                                    QAbstractItemModelTester::FailureReportingMode::Fatal);
    EXPECT_EQ(view().model()->index(5, 1).data().toString(), "RO7102846");
}

TEST_F(ImportWindowTest, PressWithoutWorkbookLogsTheFirstCheckAndClearEmptiesTheLog) {
    auto* w = fVornImportFactCiEL;
    w->Memo1->setPlainText("nota mea");
    w->Button1->click();
    EXPECT_EQ(w->Memo1->toPlainText(),
              "nota mea\nEROARE - Factura nu contine codul fiscal VORN = RO7102846");
    EXPECT_TRUE(shown.empty()) << "the import logs, it shows no message box";
    EXPECT_EQ(dmCon->conNyx.sessionsOpened(), 0);
    w->Button2->click();
    EXPECT_EQ(w->Memo1->toPlainText(), "");
    w->Button1->click();
    EXPECT_EQ(w->Memo1->toPlainText(), "EROARE - Factura nu contine codul fiscal VORN = RO7102846");
}

// A press whose server cannot be reached writes libpq's two-line text as one log line.
TEST_F(ImportWindowTest, UnreachableServerIsOneLogLine) {
    choose(file("factura.xlsx", invoicetest::validInvoice()));
    dmCon->glUser = "demo";
    dmCon->conNyx.setServer("127.0.0.1");
    dmCon->conNyx.setPort(1);
    dmCon->conNyx.setDatabase("nyx_vorn");
    dmCon->conNyx.setSslMode(pg::SslMode::Prefer);
    fVornImportFactCiEL->Button1->click();
    EXPECT_EQ(fVornImportFactCiEL->Memo1->blockCount(), 1);
    EXPECT_EQ(fVornImportFactCiEL->Memo1->toPlainText(),
              QString("EROARE - connection to server at \"127.0.0.1\", port 1 failed: ") +
                  pgtest::kConnectionRefused +
                  " Is the server running on that host and accepting TCP/IP connections?");
}

// The server's message quotes a value (the user name): its control characters and a line
// separator reach the log escaped, on one line.
TEST_F(ImportWindowTest, LogShowsControlCharactersEscaped) {
    const pgtest::Server srv = pgtest::server("tls");
    pgtest::ensureRole(srv, vorn_config::dbUser(), vorn_config::dbPassword());
    const std::string db =
        pgtest::createDatabase(srv, {std::string(VORN_SOURCE_DIR) + "/db/company.sql",
                                     std::string(VORN_SOURCE_DIR) + "/db/invoices.sql"});
    // The server quotes the user name it does not know, control characters and all.
    dmCon->glUser = "ion\x1b[2J\xE2\x80\xA8\xC2\x85x";
    dmCon->conNyx.setServer(srv.host);
    dmCon->conNyx.setPort(srv.port);
    dmCon->conNyx.setDatabase(db);
    dmCon->conNyx.setSslMode(pg::SslMode::Prefer);
    choose(file("factura.xlsx", invoicetest::validInvoice()));
    fVornImportFactCiEL->Button1->click();
    EXPECT_TRUE(shown.empty()) << lastShown().toStdString();
    EXPECT_EQ(fVornImportFactCiEL->Memo1->toPlainText(),
              "EROARE - User-ul ion\\x1B[2J\\u2028\\x85x nu exista");
}

// Login through the dialog, then two imports through the window, against real servers.
TEST_F(ImportWindowTest, EndToEndThroughTheWindows) {
    const pgtest::Server srv = pgtest::server("tls");
    // The application is this test program, by its title; a long database name without
    // blanks, as real ones are, to see the label wrap inside it.
    const pgtest::DemoCompany demo =
        pgtest::makeDemoCompany(srv, "app_tests", "rapoarte:8080", "_contabilitate_2025");
    const std::string& company = demo.company;
    dmCon->conNyxMob.setServer(srv.host);
    dmCon->conNyxMob.setPort(srv.port);
    dmCon->conNyxMob.setDatabase(demo.directory);

    fMenuVorn->show();
    whenModal([&] {
        frmLogin->Edit1->setText("VORN");
        frmLogin->Edit2->setText("demo");
        frmLogin->Edit3->setText("gresit");
        frmLogin->Button1->click();
        EXPECT_TRUE(frmLogin->isVisible());
        frmLogin->Edit3->setText("demo");
        QTest::keyClick(frmLogin->Edit2, Qt::Key_Return);
    });
    fMenuVorn->ButtonLogin->click();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, "User, Password eronate.");
    EXPECT_FALSE(fMenuVorn->PanelLogin->isVisibleTo(fMenuVorn));
    EXPECT_TRUE(fMenuVorn->PanelMenu->isVisibleTo(fMenuVorn));
    QApplication::processEvents();
    EXPECT_EQ(fMenuVorn->PanelMenu->geometry(), fMenuVorn->rect());
    fMenuVorn->resize(700, 300);
    QApplication::processEvents();
    EXPECT_EQ(fMenuVorn->PanelMenu->geometry(), fMenuVorn->rect());
    EXPECT_EQ(fMenuVorn->Label2->geometry().right(), 700 - 8 - 1) << "version at the top right";
    EXPECT_EQ(fMenuVorn->Shape1->geometry(), QRect(-262, 44, 700 + 262, 1));
    EXPECT_EQ(fMenuVorn->LabelDataBase->text(), QString::fromStdString(company));
    EXPECT_EQ(fMenuVorn->LabelDataBase->width(), 81);
    EXPECT_GT(fMenuVorn->LabelDataBase->height(), 15) << "a long name wraps downwards";
    EXPECT_EQ(fMenuVorn->LabelDataBase->lines(81).join(QString()), QString::fromStdString(company));
    EXPECT_EQ(fMenuVorn->LabelUser->text(), "User demo");
    EXPECT_EQ(frmLogin->Edit3->text(), "");
    EXPECT_NE(storeText().find(R"("company":"VORN","username":"demo")"), std::string::npos);

    fMenuVorn->ButtonImportFacturi->click();
    choose(file("factura.xlsx", invoicetest::validInvoice()));
    EXPECT_EQ(shown.size(), 1u);
    fVornImportFactCiEL->Button1->click();
    fVornImportFactCiEL->Button1->click();
    EXPECT_EQ(fVornImportFactCiEL->Memo1->toPlainText(),
              "Factura s-a importat in NYX\n"
              "EROARE - Factura VRN 100245 pentru clientul 123 a fost deja importata");
    EXPECT_EQ(pgtest::value(srv, company, "SELECT emitent FROM factura_ci_el"), "demo");
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen"); // "-platform xcb" runs them on an X server
    VornApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
