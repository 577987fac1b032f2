// The chat entry: its placeholder, the desired-size notification once per change, the full-screen
// keys, dropped and pasted files (one file, blocked types, several files), the zoom of a text with
// a bold run, the attach button's two states, the entry field's stretched background and the
// mention cell's own background.

#include "app/Chat/AttachmentButton.h"
#include "app/Chat/KivoMessageEntryTextView.h"
#include "app/Chat/MentionTableCellView.h"
#include "app/Chat/SendMessageScrollView.h"
#include "app/UIKit/KivoColors.h"
#include "platform/NotificationCenter.h"

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QListWidget>
#include <QMimeData>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>

#include <gtest/gtest.h>

namespace kivo::test {
namespace message_entry_test {

// The observer is removed before returning because its lambda refers to the local counter. Posts
// that arrive after action has returned are therefore not counted.
int countPosts(const char* name, const std::function<void()>& action)
{
    int posts = 0;
    const ObserverToken token = NotificationCenter::defaultCenter().addObserverForName(
        QString::fromLatin1(name), nullptr, nullptr, [&](const Notification&) { ++posts; });
    action();
    NotificationCenter::defaultCenter().removeObserver(token);
    return posts;
}

TEST(MessageEntryTest, PlaceholderSizeNotificationsAndFullScreenKeys)
{
    KivoMessageEntryTextView entry;
    // Narrow enough that the long sentence typed below wraps onto a second line.
    entry.resize(240, 60);
    entry.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&entry));
    // Ink right of where a first typed character would stand: only the placeholder puts any there.
    const auto inkRightOfFirstCharacter = [&] {
        // Counts the pixels darker than lightness 200 in columns 40 to 149 of the top 24 rows. The
        // bounds are clipped to the image, as pixelColor() needs valid coordinates.
        const QImage image = entry.viewport()->grab().toImage();
        int ink = 0;
        for (int y = 0; y < std::min(image.height(), 24); ++y)
            for (int x = 40; x < std::min(image.width(), 150); ++x)
                ink += image.pixelColor(x, y).lightness() < 200 ? 1 : 0;
        return ink;
    };
    EXPECT_GT(inkRightOfFirstCharacter(), 10) << "\"Type a chat message\" while empty";
    QTest::keyClicks(&entry, "a");
    EXPECT_EQ(inkRightOfFirstCharacter(), 0) << "one character hides it";

    EXPECT_EQ(countPosts(kKivoTextViewDesiredSizeDidChangeNotification, [&] { QTest::keyClicks(&entry, "bc"); }), 0)
        << "typing on the same line";
    // Starts as an invalid size of -1 by -1, so the height check below also fails if the signal is
    // not emitted.
    QSizeF announced;
    QObject::connect(&entry, &KivoMessageEntryTextView::desiredSizeChanged, [&](QSizeF size) { announced = size; });
    const double oneLine = entry.desiredSize().height();
    EXPECT_EQ(countPosts(kKivoTextViewDesiredSizeDidChangeNotification,
                         [&] { QTest::keyClicks(&entry, " and some more words, enough of them that the line wraps"); }),
              1)
        << "growing to two lines";
    EXPECT_GT(announced.height(), oneLine);
    EXPECT_EQ(announced.width(), entry.width());

    struct Key {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        int posts;
    };
    // F needs both modifiers: with Control alone nothing is posted, while F11 works by itself.
    for (const Key& k : {Key{Qt::Key_F, Qt::ControlModifier | Qt::MetaModifier, 1},
                         Key{Qt::Key_F, Qt::ControlModifier, 0}, Key{Qt::Key_F11, Qt::NoModifier, 1}}) {
        EXPECT_EQ(countPosts(kUserPressedFullScreenShortCutNotification,
                             [&] { QTest::keyClick(&entry, k.key, k.modifiers); }),
                  k.posts)
            << k.key << " " << k.modifiers;
    }
}

TEST(MessageEntryTest, OneDroppedOrPastedFileIsAnAttachmentUnlessBlocked)
{
    QTemporaryDir folder;
    // The file is really created, empty, so that the paths pasted below exist on disk.
    const auto file = [&](const QString& name) {
        QFile made(folder.filePath(name));
        made.open(QIODevice::WriteOnly);
        return made.fileName();
    };
    const QString report = file("report.pdf");
    // The upper-case extension also checks that blocked types are matched whatever their case.
    const QString program = file("SETUP.EXE");
    KivoMessageEntryTextView entry;
    QStringList taken;
    entry.setFileHandler([&](const QString& path) { taken << path; });
    const auto paste = [&](const QList<QUrl>& urls) {
        // The clipboard takes ownership of the data, so it is not deleted here.
        auto* data = new QMimeData;
        data->setUrls(urls);
        QGuiApplication::clipboard()->setMimeData(data);
        entry.paste();
    };
    paste({QUrl::fromLocalFile(report)});
    EXPECT_EQ(taken, QStringList{report});
    EXPECT_EQ(entry.toPlainText(), "");
    paste({QUrl::fromLocalFile(program)});
    EXPECT_EQ(taken, QStringList{report}) << "a blocked type is refused";
    EXPECT_EQ(entry.toPlainText(), "");
    // A blocked type is refused as an attachment, but among several files its path goes in as text
    // like the other one, and the handler is not called.
    paste({QUrl::fromLocalFile(report), QUrl::fromLocalFile(program)});
    EXPECT_EQ(taken.size(), 1);
    EXPECT_EQ(entry.toPlainText(), report + " " + program) << "two files go in as their paths";
    entry.clear();
    paste({QUrl::fromLocalFile(folder.path())});
    EXPECT_EQ(entry.toPlainText(), folder.path()) << "a folder is no attachment";
}

TEST(MessageEntryTest, ZoomingKeepsABoldRunBoldAndTheSelection)
{
    KivoMessageEntryTextView entry;
    QTextCursor cursor = entry.textCursor();
    QTextCharFormat bold;
    bold.setFontWeight(QFont::Bold);
    cursor.insertText("hi ");
    cursor.insertText("@Ada", bold);
    // The text is "hi @Ada" with the bold run at 3 to 6. Selecting from 1 to 5 covers "i @A", so
    // the selection crosses from plain into bold text.
    cursor.setPosition(1);
    cursor.setPosition(5, QTextCursor::KeepAnchor);
    entry.setTextCursor(cursor);
    entry.setFontSize(18);
    QTextCursor at(entry.document());
    at.setPosition(5);
    // charFormat() describes the character before the position: at 5 that is the bold A, at 2 the
    // plain i.
    EXPECT_EQ(at.charFormat().fontWeight(), QFont::Bold);
    EXPECT_EQ(at.charFormat().font().pixelSize(), 18);
    at.setPosition(2);
    EXPECT_EQ(at.charFormat().font().pixelSize(), 18);
    // Anchor and position are checked apart, so a selection turned the other way round would fail.
    EXPECT_EQ(entry.textCursor().anchor(), 1);
    EXPECT_EQ(entry.textCursor().position(), 5);
}

TEST(MessageEntryTest, TheAttachButtonShowsTheFileOrThePaperClip)
{
    AttachmentButton button;
    EXPECT_EQ(button.width(), 26);
    EXPECT_EQ(button.toolTip(), "Attach a file");
    // The button itself is not shown, so isVisible() would be false for its children either way;
    // isVisibleTo() tells whether a child would show along with it.
    EXPECT_FALSE(button.attachmentButtonContentView()->isVisibleTo(&button));
    button.setAttachmentURL(QUrl::fromLocalFile("/tmp/plan.pdf"));
    EXPECT_EQ(button.attachmentFileName(), "plan.pdf");
    EXPECT_TRUE(button.attachmentButtonContentView()->isVisibleTo(&button));
    EXPECT_EQ(button.replaceAttachmentButton()->toolTip(), "plan.pdf");
    // The button takes the size of the file's view and goes back to 26 wide once the file is
    // removed.
    EXPECT_EQ(button.size(), button.attachmentButtonContentView()->size());
    EXPECT_EQ(button.toolTip(), "");
    button.removeAttachment();
    EXPECT_FALSE(button.hasAttachment());
    EXPECT_EQ(button.width(), 26);
    EXPECT_EQ(button.toolTip(), "Attach a file");

    for (const char* blocked : {"exe", "EXE", "Exe"})
        EXPECT_TRUE(AttachmentButton::isFileTypeBlacklisted(blocked)) << blocked;
    // An empty extension and a longer one that starts with a blocked one are let through, so the
    // whole extension has to match.
    for (const char* allowed : {"", "pdf", "exe1"})
        EXPECT_FALSE(AttachmentButton::isFileTypeBlacklisted(allowed)) << allowed;
}

TEST(MessageEntryTest, EntryFieldBackgroundIsStretchedFromFourPointsInKeepingItsCorners)
{
    // A source whose every pixel differs: a corner that is scaled, or cut at other insets, shows.
    QImage source(30, 30, QImage::Format_ARGB32_Premultiplied);
    // x and y reach 29, so the largest channel value is 232 and no two pixels are clipped to the
    // same colour.
    for (int y = 0; y < source.height(); ++y)
        for (int x = 0; x < source.width(); ++x)
            source.setPixelColor(x, y, QColor(x * 8, y * 8, 100));
    // The first size is larger than the 30 by 30 source both ways. The second is less high than
    // the source, so the middle has to shrink while the corners keep their size.
    for (const QSize size : {QSize(100, 40), QSize(260, 24)}) {
        QImage out(size, QImage::Format_ARGB32_Premultiplied);
        out.fill(Qt::transparent);
        {
            // The painter has to end before the pixels are read, hence the inner scope.
            QPainter painter(&out);
            SendMessageScrollView::drawBackground(painter, QRectF(QPointF(0, 0), size), source);
        }
        const int w = size.width(), h = size.height();
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < 4; ++x)
                ASSERT_EQ(out.pixelColor(x, y).alpha(), 0) << "left of the field, " << x << "," << y;
        // The unscaled parts are 6 rows high, 6 columns wide on the left and 12 on the right. On a
        // field 100 wide, column 4 comes from source column 0, and column 88 from source column
        // 18.
        for (int j = 0; j < 6; ++j) {
            for (int i = 0; i < 6; ++i) {
                EXPECT_EQ(out.pixelColor(4 + i, j), source.pixelColor(i, j)) << "top left " << i << "," << j;
                EXPECT_EQ(out.pixelColor(4 + i, h - 1 - j), source.pixelColor(i, 29 - j)) << "bottom left";
            }
            for (int k = 0; k < 12; ++k) {
                EXPECT_EQ(out.pixelColor(w - 1 - k, j), source.pixelColor(29 - k, j)) << "top right " << k << "," << j;
                EXPECT_EQ(out.pixelColor(w - 1 - k, h - 1 - j), source.pixelColor(29 - k, 29 - j)) << "bottom right";
            }
        }
    }

    // The view paints the shared image behind its entry, whose own background is left out.
    SendMessageScrollView field;
    // The field becomes the entry's parent, as checked below, and so deletes it.
    auto* entry = new KivoMessageEntryTextView;
    field.setDocumentView(entry);
    field.resize(240, 40);
    field.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&field));
    QImage shown(field.size(), QImage::Format_ARGB32_Premultiplied);
    shown.fill(Qt::transparent);
    // DrawChildren alone leaves out the window background, so the pixels the view does not paint
    // stay transparent and can be told apart.
    field.render(&shown, QPoint(), QRegion(), QWidget::DrawChildren);
    EXPECT_EQ(entry->parentWidget(), &field);
    EXPECT_EQ(shown.pixelColor(2, 20).alpha(), 0);
    EXPECT_EQ(shown.pixelColor(200, 30), QColor(Qt::white)) << "the field shows through the entry";
    EXPECT_GT(shown.pixelColor(4, 20).alpha(), 0) << "the field's left edge";
}

TEST(MessageEntryTest, MentionCellPaintsItsRowsSelectedOrUnselectedBackground)
{
    QListWidget list;
    list.resize(200, 100);
    QList<MentionTableCellView*> cells;
    // The list owns both the items, created with it as parent, and the cells given to
    // setItemWidget().
    for (const char* name : {"@All Members", "@Ada Quill"}) {
        auto* item = new QListWidgetItem(QString::fromLatin1(name), &list);
        item->setSizeHint(QSize(200, 24));
        cells << new MentionTableCellView;
        list.setItemWidget(item, cells.back());
    }
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    const auto background = [](MentionTableCellView* cell) { return cell->grab().toImage().pixelColor(5, 5); };
    const QColor selected = KivoColors::grayHighlightedCellBackgroundColor();
    // If the two colours were equal, the checks below would pass without showing anything.
    ASSERT_NE(selected, QColor(Qt::white));
    // Row 1 is selected first and then row 0, so both cells are seen selected and unselected and
    // have to repaint on the change.
    for (int row : {1, 0}) {
        list.setCurrentRow(row);
        EXPECT_EQ(background(cells[row]), selected) << row;
        EXPECT_EQ(background(cells[1 - row]), QColor(Qt::white)) << 1 - row;
    }
    // Without an item view there is no row to ask, and the cell has to fall back to unselected.
    MentionTableCellView loose;
    loose.resize(40, 20);
    EXPECT_FALSE(loose.isRowSelected());
    EXPECT_EQ(loose.grab().toImage().pixelColor(5, 5), QColor(Qt::white)) << "outside an item view";
}

} // namespace message_entry_test
} // namespace kivo::test
