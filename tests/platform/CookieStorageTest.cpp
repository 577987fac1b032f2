/*
 * Checks which cookies a CookieStorage hands back for a URL, how a stored cookie is replaced or
 * deleted, and that network jars and threads work on one common store. Each test builds its own
 * storage, so no cookie carries over between them. Cookies go in through setCookies or a jar
 * together with the URL they came from. They are read back as sorted "name=value" strings, so the
 * comparisons do not depend on the store's order.
 */
#include "platform/CookieStorage.h"

#include <QNetworkCookieJar>

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

namespace cookie_storage_test {

using kivo::CookieStorage;

// An empty domain or path is left unset, so the storage has to derive it from the URL passed to
// setCookies. That is how the tests make host-only cookies.
QNetworkCookie cookie(const char* name, const char* value, const QString& domain = {}, const QString& path = {})
{
    QNetworkCookie result(name, value);
    if (!domain.isEmpty())
        result.setDomain(domain);
    if (!path.isEmpty())
        result.setPath(path);
    return result;
}

QStringList values(const QList<QNetworkCookie>& cookies)
{
    QStringList result;
    for (const QNetworkCookie& c : cookies)
        result.append(QString::fromUtf8(c.name() + '=' + c.value()));
    // Expected lists must be written in this order too: "_" sorts before lower-case letters, so
    // "_relay_session" comes ahead of "other" and "shared".
    result.sort();
    return result;
}

TEST(CookieStorageTest, CookiesGoOnlyToTheOriginsTheyBelongTo)
{
    CookieStorage storage;
    EXPECT_TRUE(storage.setCookies({cookie("_relay_session", "api")}, QUrl("https://api.example.test/v2/sessions")));
    EXPECT_TRUE(
        storage.setCookies({cookie("shared", "domain", ".example.test", "/")}, QUrl("https://api.example.test/")));
    EXPECT_TRUE(storage.setCookies({cookie("_relay_session", "local", {}, "/")}, QUrl("http://127.0.0.1:8080/")));
    // A host may not set cookies for a domain it does not belong to.
    EXPECT_FALSE(
        storage.setCookies({cookie("_relay_session", "stolen", "other.test", "/")}, QUrl("https://api.example.test/")));

    struct Case {
        const char* url;
        QStringList expected;
    };
    const std::vector<Case> cases{
        {"https://api.example.test/v2/sessions/1", {"_relay_session=api", "shared=domain"}},
        {"https://api.example.test/other", {"shared=domain"}}, // the host-only cookie has the path /v2
        {"https://push.example.test/socket.io/1/", {"shared=domain"}},
        {"http://127.0.0.1:9999/socket.io/1/", {"_relay_session=local"}}, // ports do not separate cookies
        {"https://other.test/", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(values(storage.cookiesForUrl(QUrl(c.url))), c.expected) << c.url;
    // Three of the four calls stored something. The two "_relay_session" cookies count separately
    // because their domains differ, and the refused one left nothing behind.
    EXPECT_EQ(storage.cookies().size(), 3);
}

TEST(CookieStorageTest, ACookieIsReplacedByNameDomainAndPathAndDeleted)
{
    CookieStorage storage;
    const QUrl origin("https://api.example.test/");
    storage.setCookies({cookie("_relay_session", "old", {}, "/")}, origin);
    storage.setCookies({cookie("_relay_session", "new", {}, "/")}, origin);
    EXPECT_EQ(values(storage.cookies()), QStringList{"_relay_session=new"});

    // Taken from the store rather than built anew, so it carries the domain filled in from the
    // origin. As a copy it outlives the first delete and can be used to show that a second one
    // finds nothing.
    const QNetworkCookie stored = storage.cookies().value(0);
    EXPECT_TRUE(storage.deleteCookie(stored));
    EXPECT_FALSE(storage.deleteCookie(stored));
    EXPECT_TRUE(storage.cookies().isEmpty());
}

TEST(CookieStorageTest, AManagersJarReadsAndWritesTheStore)
{
    CookieStorage storage;
    // The test owns the jar. Declared after the storage, it is destroyed before it.
    std::unique_ptr<QNetworkCookieJar> jar(storage.createJar());
    const QUrl origin("https://api.example.test/");

    EXPECT_TRUE(jar->setCookiesFromUrl({cookie("_relay_session", "fromResponse", {}, "/")}, origin));
    EXPECT_EQ(values(storage.cookiesForUrl(origin)), QStringList{"_relay_session=fromResponse"});

    storage.setCookies({cookie("other", "fromStore", {}, "/")}, origin);
    EXPECT_EQ(values(jar->cookiesForUrl(origin)), (QStringList{"_relay_session=fromResponse", "other=fromStore"}));

    // Jars of several managers share the one store.
    std::unique_ptr<QNetworkCookieJar> second(storage.createJar());
    // Either cookie may come first, so only the number left is checked, and through the other jar.
    EXPECT_TRUE(second->deleteCookie(storage.cookies().value(0)));
    EXPECT_EQ(jar->cookiesForUrl(origin).size(), 1);
}

TEST(CookieStorageTest, ThreadsShareTheStoreSafely)
{
    CookieStorage storage;
    const QUrl origin("https://api.example.test/");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&storage, &origin, t] {
            for (int i = 0; i < 200; ++i) {
                // Each thread cycles through ten names of its own: thread 2 at i = 13 writes
                // "c2_3", as it did at i = 3. Later rounds therefore replace cookies, and four
                // threads give at most 40 names.
                const QByteArray name = "c" + QByteArray::number(t) + "_" + QByteArray::number(i % 10);
                storage.setCookies({QNetworkCookie(name, QByteArray::number(i))}, origin);
                storage.cookiesForUrl(origin);
                // The first cookie may be another thread's, and may be gone before the delete
                // reaches it, so the result is not checked. On an empty store value(0) gives a
                // default-made cookie.
                if (i % 3 == 0)
                    storage.deleteCookie(storage.cookies().value(0));
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    // Whatever interleaving: every cookie left is one of the 40 names, each once.
    const QStringList left = values(storage.cookies());
    EXPECT_LE(left.size(), 40);
    QStringList names;
    for (const QString& entry : left)
        names.append(entry.section(u'=', 0, 0));
    // All these cookies share one origin, so a name found twice would mean that a replacement had
    // added a second entry.
    names.removeDuplicates();
    EXPECT_EQ(names.size(), left.size());
}

} // namespace cookie_storage_test
