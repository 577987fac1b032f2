// Records that arrive by class name alone must find their class even when nothing else in the
// program refers to it. This program includes no record header on purpose: every class it finds
// was entered by the library itself.

#include "common/Models/Base/DravoModel.h"
#include "common/Models/Base/ModelClass.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QStringList>
#include <gtest/gtest.h>

namespace {

// The record classes declared in the library's headers.
QStringList declaredRecordClasses()
{
    const QDir models(QStringLiteral(KIVO_COMMON_MODELS_DIR));
    const QRegularExpression declaration(QStringLiteral("^\\s+KIVO_MODEL\\((\\w+),"),
                                         QRegularExpression::MultilineOption);
    QStringList names;
    for (QDirIterator it(models.path(), {QStringLiteral("*.h")}, QDir::Files, QDirIterator::Subdirectories);
         it.hasNext();) {
        QFile file(it.next());
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QString text = QString::fromUtf8(file.readAll());
        for (auto it = declaration.globalMatch(text); it.hasNext();)
            names << it.next().captured(1);
    }
    return names;
}

TEST(ModelClassRegistryTest, EveryRecordClassIsFoundByName)
{
    const QStringList names = declaredRecordClasses();
    // The headers were found: the base record classes are among them.
    ASSERT_TRUE(names.contains(QStringLiteral("Profile")));
    ASSERT_TRUE(names.contains(QStringLiteral("TypingIndicatorOn")));
    for (const QString& name : names) {
        const kivo::ModelClass* modelClass = kivo::ModelClass::named(name);
        ASSERT_NE(modelClass, nullptr) << name.toStdString();
        EXPECT_EQ(modelClass->name(), name);
        EXPECT_EQ(modelClass->create()->modelClass().name(), name);
    }
    EXPECT_EQ(kivo::ModelClass::named(QStringLiteral("NoSuchRecord")), nullptr);
}

} // namespace
