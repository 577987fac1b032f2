#include "platform/desktop/LoginItems.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace login_items_test {

using namespace kivo;

TEST(LoginItemsTest, EntriesBelongToTheirExecutableOnly)
{
    QTemporaryDir dir;
    auto items = LoginItems::create(dir.path());
    ASSERT_TRUE(items);

    const QString paths[] = {"/usr/bin/kivo", "/opt/Kivo Beta/kivo", "/home/a\"b/$x/`y`/back\\slash/100%/kivo",
                             "/tmp/new\nline/kivo"};
    for (const QString& path : paths)
        EXPECT_EQ(
            LoginItems::execProgram(QString(LoginItems::execValue(path)).replace("\\\\", "\\").replace("\\n", "\n")),
            path);
    for (const QString& path : paths) {
        ASSERT_TRUE(items->insertItem(path, "Kivo"));
        EXPECT_TRUE(items->containsItem(path)) << path.toStdString();
        EXPECT_TRUE(items->removeItem(path));
        EXPECT_FALSE(items->containsItem(path)) << path.toStdString();
    }

    // Another program's entry, and a switched-off entry of ours, are left alone and do not count.
    auto write = [&dir](const char* name, const char* contents) {
        QFile file(dir.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(contents);
    };
    write("other.desktop", "[Desktop Entry]\nType=Application\nExec=/usr/bin/other --kivo\n");
    write("off.desktop", "[Desktop Entry]\nExec=/usr/bin/kivo\nHidden=true\n");
    write("action.desktop", "[Desktop Action x]\nExec=/usr/bin/kivo\n[Desktop Entry]\nExec=/usr/bin/other\n");
    EXPECT_FALSE(items->containsItem("/usr/bin/kivo"));
    EXPECT_TRUE(items->removeItem("/usr/bin/kivo"));
    EXPECT_EQ(QDir(dir.path()).entryList({"*.desktop"}, QDir::Files).size(), 3);
}

} // namespace login_items_test
