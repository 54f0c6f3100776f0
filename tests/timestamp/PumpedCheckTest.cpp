// A check made on the user-interface thread: the windows keep painting while a silent server does
// not answer, Escape or a close request ends the wait, and a verdict is kept for the next check.
#include <QApplication>
#include <QKeyEvent>
#include <QTimer>
#include <QWidget>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <IsolatedTest.h>
#include <LocalTsa.h>
#include <gtest/gtest.h>
#include <vnuserhooks.h>

#include "PumpedCheck.h"

namespace {

// What reached the window.
struct Watch : QObject {
    int paints = 0;
    int keys = 0;
    bool eventFilter(QObject*, QEvent* event) override
    {
        paints += event->type() == QEvent::Paint;
        keys += event->type() == QEvent::KeyPress;
        return false;
    }
};

class PumpedCheckTest : public IsolatedTest {
protected:
    void SetUp() override
    {
        IsolatedTest::SetUp();
        std::filesystem::create_directories(RegistryDir());
        setenv("no_proxy", "*", 1);
    }
};

TEST_F(PumpedCheckTest, EscapeOrACloseRequestEndsTheWaitForASilentServerWhileTheWindowPaints)
{
    static int argc = 1;
    static char name[] = "timestamp_tests";
    static char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    vnui::SetUnattended(true);  // the class library, which serves the message queue, is loaded and at work
    LocalTsa tsa(TempDir(), "silent");
    ASSERT_GT(tsa.Port(), 0);
    for (const bool byEscape : {true, false}) {
        QWidget window;
        window.resize(200, 80);
        window.show();
        Watch watch;
        window.installEventFilter(&watch);
        // During the wait the window is asked to paint; once it has, the user gives up.
        QTimer::singleShot(50, &window, [&] { window.update(); });
        QTimer giveUp;
        QObject::connect(&giveUp, &QTimer::timeout, &window, [&] {
            if (watch.paints == 0)
                return;
            giveUp.stop();
            if (byEscape) {
                QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
                QApplication::sendEvent(&window, &escape);
            } else {
                window.close();
            }
        });
        giveUp.start(20);
        const vntsp::Verdict verdict = vntsp::PumpedCheck::Run(tsa.Name(), {vntsp::kMaxTimeoutMs, tsa.Ca()});
        EXPECT_FALSE(verdict.usable);
        EXPECT_EQ(verdict.reason, "cancelled") << (byEscape ? "Escape" : "close");
        EXPECT_GT(watch.paints, 0);
        EXPECT_EQ(watch.keys, 0) << "the Escape was the check's, not the window's";
        EXPECT_TRUE(window.isVisible()) << "the close request was the check's";
    }
}

TEST_F(PumpedCheckTest, AVerdictIsKeptForTheNextCheckOfTheServer)
{
    std::string server;
    vntsp::Settings settings{3000, ""};
    {
        LocalTsa tsa(TempDir(), "none");
        ASSERT_GT(tsa.Port(), 0);
        server = tsa.Name();
        settings.anchors = tsa.Ca();
        ASSERT_TRUE(vntsp::PumpedCheck::Run(server, settings).usable);
    }
    EXPECT_FALSE(vntsp::CheckServer(server, settings).usable) << "the server is gone";
    EXPECT_TRUE(vntsp::PumpedCheck::Run(server, settings).usable) << "its verdict was kept";
    settings.timeoutMs = 2000;
    EXPECT_FALSE(vntsp::PumpedCheck::Run(server, settings).usable) << "kept only for the same settings";
}

}  // namespace
