/*
 * Feeds lists of command-line words to ParseDesktopArguments and compares the folder, the
 * remaining text and whether a problem was reported. The rows sit in a data function; QtTest runs
 * the test function of the same name once for each, so a new case needs only a new row.
 */
#include "ui/desktop_arguments.h"

#include <QTest>

// --dir is taken out wherever it stands; what remains is the start-up's argument text, so only
// exactly "/rebuild" is left to run the rebuild. Any other option is a problem.
class DesktopArgumentsTest : public QObject {
    Q_OBJECT
  private slots:
    void argumentsGiveFolderAndText_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("text");
        // True when some problem text is expected; its wording is not compared here.
        QTest::addColumn<bool>("problem");
        QTest::newRow("nothing") << QStringList{} << ""
                                 << "" << false;
        QTest::newRow("rebuild alone") << QStringList{"/rebuild"} << ""
                                       << "/rebuild" << false;
        QTest::newRow("folder before rebuild")
            << QStringList{"--dir", "/srv/книги", "/rebuild"} << "/srv/книги"
            << "/rebuild" << false;
        QTest::newRow("folder after rebuild")
            << QStringList{"/rebuild", "--dir=/srv/lib"} << "/srv/lib"
            << "/rebuild" << false;
        // The words left over are joined with one space, so "/rebuild" and "x" become "/rebuild
        // x", which is no longer exactly "/rebuild".
        QTest::newRow("rebuild with more stays ordinary")
            << QStringList{"--dir", "a b", "/rebuild", "x"} << "a b"
            << "/rebuild x" << false;
        QTest::newRow("capitals stay ordinary") << QStringList{"/REBUILD", "--dir", "d"} << "d"
                                                << "/REBUILD" << false;
        QTest::newRow("the later folder wins") << QStringList{"--dir", "one", "--dir=two"} << "two"
                                               << "" << false;
        // A problem does not wipe the text gathered before it: "/rebuild" is still expected here.
        QTest::newRow("--dir at the end has no folder") << QStringList{"/rebuild", "--dir"} << ""
                                                        << "/rebuild" << true;
        QTest::newRow("an empty folder is no folder") << QStringList{"--dir="} << ""
                                                      << "" << true;
        // The "X" after the unknown option is not expected in the text either.
        QTest::newRow("a misspelt option") << QStringList{"--dri", "X"} << ""
                                           << "" << true;
        QTest::newRow("a short option Qt did not take") << QStringList{"/rebuild", "-x"} << ""
                                                        << "/rebuild" << true;
        // The word after --dir is its value whatever it starts with, so a folder name with leading
        // dashes is no unknown option.
        QTest::newRow("a folder that looks like an option")
            << QStringList{"--dir", "--книги", "/rebuild"} << "--книги"
            << "/rebuild" << false;
        // The "--" itself is dropped; "--dri" and "-" after it are joined as plain text, "--dri
        // -", with no problem.
        QTest::newRow("after -- nothing is an option")
            << QStringList{"--dir", "d", "--", "--dri", "-"} << "d"
            << "--dri -" << false;
        QTest::newRow("a lone dash is text") << QStringList{"-"} << ""
                                             << "-" << false;
    }
    void argumentsGiveFolderAndText() {
        QFETCH(QStringList, args);
        QFETCH(QString, folder);
        QFETCH(QString, text);
        QFETCH(bool, problem);
        std::vector<std::string> words;
        // toStdString gives UTF-8 and fromStdString reads it back, so the Cyrillic folder names
        // compare unchanged.
        for (const QString& a : args)
            words.push_back(a.toStdString());
        const pf::ui::DesktopArguments parsed = pf::ui::ParseDesktopArguments(words);
        QCOMPARE(QString::fromStdString(parsed.folder), folder);
        QCOMPARE(QString::fromStdString(parsed.argumentText), text);
        QCOMPARE(!parsed.problem.empty(), problem);
    }
};

QTEST_APPLESS_MAIN(DesktopArgumentsTest)
#include "desktop_arguments_test.moc"
