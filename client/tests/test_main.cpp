// The client's window tests run inside a widget application on Qt's
// offscreen platform.
#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Tidings"));
    QApplication::setApplicationName(QStringLiteral("TALVO000"));
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
