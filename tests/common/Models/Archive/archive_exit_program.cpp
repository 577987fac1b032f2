// A program that ends the way the client programs end: its main function returns while the local
// archive's background writers still have work queued. It queues the given number of messages for
// the archive (each one a fetch and a save on the background context), prints "queued" and
// returns from main at the next turn of its event loop, after the archive's end-of-run step that
// the client programs take too.
//
//   kivo-archive-exit-program <messages>
//
// Exit code 0 when it ended by itself; 64 for a wrong argument. The messages land in the archive
// of the application "KivoArchiveExit" under $XDG_DATA_HOME.

#include "common/Models/Archive/DravoCoreDataManager.h"
#include "common/Models/Archive/TextMessageArchive.h"
#include "common/Models/Base/DravoModel.h"

#include <QCoreApplication>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <memory>

namespace {

class ExitNote : public kivo::DravoModel {
    KIVO_MODEL(ExitNote, kivo::DravoModel)
public:
    KIVO_PROPERTY(QString, text, setText)
};
KIVO_DEFINE_MODEL_INLINE(ExitNote)

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("KivoArchiveExit"));
    bool ok = false;
    const int messages = argc == 2 ? QString::fromLocal8Bit(argv[1]).toInt(&ok) : 0;
    if (!ok || messages <= 0) {
        std::fprintf(stderr, "usage: kivo-archive-exit-program <messages>\n");
        return 64;
    }
    for (int i = 1; i <= messages; ++i) {
        auto note = std::make_shared<ExitNote>();
        note->setModelId(i);
        note->setText(QStringLiteral("message %1").arg(i));
        kivo::TextMessageArchive::archiveMessage(note);
    }
    std::printf("queued\n");
    std::fflush(stdout);
    QTimer::singleShot(0, &application, &QCoreApplication::quit);
    const int exitCode = QCoreApplication::exec();
    // As the client programs end, with time enough for every queued write however loaded the
    // machine.
    kivo::DravoCoreDataManager::sharedManager().close(std::chrono::minutes(2));
    return exitCode;
}
