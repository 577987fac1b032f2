#pragma once

// The headless program's video step, run while its call is joined: a video client on the call's
// control URL and STUN server with the session's token, sending its camera (the fake capturer
// when the environment's test media mode asks for it), logs every service state and the frames
// per display (the first of each display with its size, profile and video ids, then a count every
// 30). Once connected and 30 frames of one display came, or after 15 s, it stops the client; it
// ends with true when the client connected, frames came and it stopped.
//
// Main thread only. VideoClient::globalInitialize must have run.

#include <QMap>
#include <QString>
#include <QtGlobal>

#include <functional>
#include <memory>

class QTimer;

namespace kivo {

namespace video {
class VideoClient;
}

class HeadlessVideo final : public std::enable_shared_from_this<HeadlessVideo> {
public:
    HeadlessVideo(QString controlUrl, QString stunServerUrl, qint64 callId, QString token,
                  std::function<void(bool connectedWithFrames)> done);
    ~HeadlessVideo();

    void start();
    // Stops the client now (the step then ends when it stopped).
    void stop(const char* why);

    // The client's reports (the delegate forwards them here).
    void stateReport(const QString& report, int state);
    void frame(bool hasPixels, int width, int height, qint32 displayId, quint32 profileId, quint32 videoId);

private:
    void finish(bool ok);

    const QString m_controlUrl;
    const QString m_stunServerUrl;
    const qint64 m_callId;
    const QString m_token;
    std::function<void(bool)> m_done;
    std::shared_ptr<video::VideoClient> m_client;
    std::shared_ptr<class HeadlessVideoDelegate> m_delegate;
    std::unique_ptr<QTimer> m_limit;
    QMap<qint32, int> m_frames;
    bool m_connected = false;
    bool m_stopping = false;
    bool m_finished = false;
};

} // namespace kivo
