#pragma once

// The process-wide settings store: the API host and port, the web-app host, the audio overrides,
// the codec and transport choices of the audio engine, the voice-processing choice, start at
// login, and the signed-in user's e-mail, password, device id and session token.
//
// Plain settings live in the user defaults; the e-mail and password (through KivoCredentials) and
// the session token live in the secret store, which answers asynchronously: load() fills them in
// when the store has answered, and the writes of save() report whether the store took them. A
// secret never goes to the log or to the user defaults.
//
// Main thread only; the session token may also be read and written from other threads.

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace kivo {

class DravoDevice;
class DravoSettings;
class AutostartEntries;
class SecretStore;
class UserDefaults;

class DravoSettingsDelegate {
public:
    virtual ~DravoSettingsDelegate() = default;
    // The session's login items changed.
    virtual void didUpdateLoginItemsForDravoSettings(DravoSettings& /*settings*/) { }
};

// User default keys of the store.
inline constexpr const char* kApiHostKey = "api_host";
inline constexpr const char* kWebAppHostKey = "web_app_host";
inline constexpr const char* kApiHostPortKey = "api_host_port";
inline constexpr const char* kApiHostSecureKey = "api_host_secure";
inline constexpr const char* kMicCodecKey = "mic_codec";
inline constexpr const char* kSpkCodecKey = "spk_codec";
inline constexpr const char* kUseAuvpAudioKey = "use_auvp_audio";
inline constexpr const char* kUseVqeAudioKey = "use_vqe_audio";
inline constexpr const char* kStartOnLoginKey = "start_on_login";
inline constexpr const char* kLegacySessionTokenKey = "session_token";
// The last company domain used for single sign-on.
inline constexpr const char* kSSODomainSuggestionKey = "kSSODomainSuggestionKey";
// The account feature that lets the user choose the voice processing.
inline constexpr const char* kVqeAudioFeature = "vqe_audio_feature";
// The secret store account of the session token.
inline constexpr const char* kSessionTokenAccount = "session_token";
// Whether the user interface gives its windows and controls automation identifiers, for
// automated interface tests; read each time an identifier would be set.
inline constexpr const char* kEnableAutomationKey = "KivoSettingEnableAutomation";

class DravoSettings : public std::enable_shared_from_this<DravoSettings> {
public:
    using Completion = std::function<void(bool ok)>;

    // What the store works on. standard() gives the process's own.
    struct Environment {
        UserDefaults* defaults = nullptr;
        std::shared_ptr<SecretStore> secrets;
        std::shared_ptr<DravoDevice> device;
        // The autostart folder of the login items (the session's when empty).
        QString autostartDirectory;
        // The executable that start at login starts.
        QString applicationFilePath;

        static Environment standard();
    };

    // The one store, made on first use on the standard environment (and loaded).
    static std::shared_ptr<DravoSettings> settings();
    // A store of its own on `environment`, loaded; `loaded` (optional) runs once the secret store
    // has answered the reads of load().
    static std::shared_ptr<DravoSettings> create(Environment environment, std::function<void()> loaded = nullptr);

    ~DravoSettings();
    DravoSettings(const DravoSettings&) = delete;
    DravoSettings& operator=(const DravoSettings&) = delete;

    // Reads everything persisted. The secret store's part arrives later; `done` (optional) runs
    // once it has. A value set through a setter meanwhile is not overwritten by the late read.
    void load(std::function<void()> done = nullptr);
    // Writes everything persisted and refreshes the REST client's authorization. `done` hears
    // whether the secret store took the session token and the credentials.
    void save(Completion done = nullptr);

    // Runs `work` once the secret-store reads of load() have answered (at once when none is under
    // way). The store's own writes wait for this too, so that they never act on values the secret
    // store has not handed over yet.
    void whenLoaded(std::function<void()> work);

    void loadCredentials(std::function<void()> done = nullptr);
    void saveCredentials(Completion done = nullptr);
    void loadSessionToken(std::function<void()> done = nullptr);
    void saveSessionToken(Completion done = nullptr);
    void removeSessionToken(Completion done = nullptr);
    // Reads the voice-processing choice; it depends on the signed-in account's features.
    void loadFeatureFlaggedSettings();
    // Hands `email` and `password` to the REST client as its Basic authorization.
    void updateCurrentSettings();

    // How the store reaches its neighbours: the REST client takes the authorization, the current
    // session answers whether the signed-in account has a feature. Unset: nobody takes the
    // authorization, and no feature is present. setFeatureTest answers the test it replaces.
    static void setAuthorizationHandler(std::function<void(const QString& user, const QString& password)> handler);
    static std::function<bool(const QString& feature)> setFeatureTest(std::function<bool(const QString& feature)> test);

    // "%@://%@:%ld": "https" or "http", the host, the API port.
    QString relayBaseURL() const;
    QString webAppBaseURL() const;
    QString micCodecString() const;
    QString speakerCodecString() const;
    // Whether "start_on_login" has never been written: nobody has signed in on this computer yet.
    bool isUserFirstTimeSignIn() const;
    // Adds or removes the login item that starts this application, and records the choice.
    void setStartOnLogin(bool on);
    bool startOnLogin() const;
    // Whether this copy runs from the installer disk image. Linux installs come from packages and
    // are never started from one: false.
    bool wasAppLaunchedFromOurDMG() const;
    // Whether the application runs from the build tree it was built in while HOME is not a
    // throwaway home that the development scripts made (they export KIVO_THROWAWAY_HOME with it).
    bool isUninstalledRunInRealHome() const;
    void updateUserDefaultsWithBool(bool value, const QString& key);

    QString relayHost() const { return m_relayHost; }
    void setRelayHost(const QString& relayHost) { m_relayHost = relayHost; }
    QString webAppHost() const { return m_webAppHost; }
    void setWebAppHost(const QString& webAppHost) { m_webAppHost = webAppHost; }
    qint64 relayHostPort() const { return m_relayHostPort; }
    void setRelayHostPort(qint64 port) { m_relayHostPort = port; }
    bool isRelayHostSecure() const { return m_relayHostSecure; }
    void setRelayHostSecure(bool secure) { m_relayHostSecure = secure; }
    QString audioHost() const { return m_audioHost; }
    void setAudioHost(const QString& audioHost) { m_audioHost = audioHost; }
    qint64 audioBasePort() const { return m_audioBasePort; }
    void setAudioBasePort(qint64 port) { m_audioBasePort = port; }
    QStringList zivudozuEmails() const { return m_zivudozuEmails; }
    void setZivudozuEmails(const QStringList& emails) { m_zivudozuEmails = emails; }
    QString email() const { return m_email; }
    void setEmail(const QString& email);
    QString password() const { return m_password; }
    void setPassword(const QString& password);
    QString uniqueDeviceId() const { return m_uniqueDeviceId; }
    void setUniqueDeviceId(const QString& uniqueDeviceId) { m_uniqueDeviceId = uniqueDeviceId; }
    QString sessionToken() const;
    void setSessionToken(const QString& sessionToken);
    qint64 locale() const { return m_locale; }
    void setLocale(qint64 locale) { m_locale = locale; }
    qint32 microphoneCodec() const { return m_microphoneCodec; }
    void setMicrophoneCodec(qint32 codec) { m_microphoneCodec = codec; }
    qint32 speakerCodec() const { return m_speakerCodec; }
    void setSpeakerCodec(qint32 codec) { m_speakerCodec = codec; }
    qint32 transportMode() const { return m_transportMode; }
    void setTransportMode(qint32 mode) { m_transportMode = mode; }
    bool useVqeAudio() const { return m_useVqeAudio; }
    void setUseVqeAudio(bool use) { m_useVqeAudio = use; }
    std::weak_ptr<DravoSettingsDelegate> delegate() const { return m_delegate; }
    void setDelegate(const std::weak_ptr<DravoSettingsDelegate>& delegate) { m_delegate = delegate; }

    explicit DravoSettings(Environment environment);

private:
    static bool hasFeature(const QString& feature);
    QString baseURL(const QString& host) const;
    void finishRead();

    Environment m_environment;
    std::unique_ptr<AutostartEntries> m_loginItems;

    QString m_relayHost;
    QString m_webAppHost;
    qint64 m_relayHostPort = 443;
    bool m_relayHostSecure = true;
    QString m_audioHost;
    qint64 m_audioBasePort = 0;
    QStringList m_zivudozuEmails;
    QString m_email;
    QString m_password;
    QString m_uniqueDeviceId;
    qint64 m_locale = 0;
    qint32 m_microphoneCodec = 6;
    qint32 m_speakerCodec = 6;
    qint32 m_transportMode = 3;
    bool m_useVqeAudio = false;
    std::weak_ptr<DravoSettingsDelegate> m_delegate;

    mutable std::mutex m_sessionTokenMutex;
    QString m_sessionToken;

    // Bumped by the setters, so that a secret-store read started before does not overwrite them.
    quint64 m_credentialsGeneration = 0;
    quint64 m_sessionTokenGeneration = 0; // guarded by m_sessionTokenMutex
    int m_readsPending = 0;
    std::vector<std::function<void()>> m_afterReads;
};

} // namespace kivo
