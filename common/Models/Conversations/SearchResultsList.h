#pragma once

// The result of a full-text search over the signed-in user's messages ("/v1/search_results",
// list finds with "query" and "page"). The chat view pages through it as through a conversation:
// a title (the display text), a status line (subheader) and hits that grow page by page; its
// `messages` are the messages among the hits' context records, in order. Each hit
// is an object of this class too, naming where it lies (the parent conversation and the target
// record) and carrying, as `context`, records of the target's class to show; a target class the
// client does not know leaves the hit without context (logged).
//
// It sends nothing and is never pushed. First and next pages are guarded separately; a failed page
// shows the error's description and keeps the hits shown. Its delegates hear of each page that
// arrived (didLoadObjects with the page's hits) and of each that failed (didFailWithError), both
// with the list as the record. The request callbacks do not keep the
// list alive: a list dropped meanwhile discards the answer. Main thread.

#include "common/Models/Conversations/AbstractTextConversation.h"

#include <QVariantList>

#include <optional>

namespace kivo {

class SearchResultsList : public AbstractTextConversation {
    KIVO_MODEL(SearchResultsList, AbstractTextConversation)

public:
    // A list for `searchText`, shown as `displayText`.
    static std::shared_ptr<SearchResultsList> initWithSearch(const QString& searchText, const QString& displayText);
    SearchResultsList();

    // The list.
    KIVO_PROPERTY(QString, searchText, setSearchText)
    KIVO_PROPERTY(QString, displayText, setDisplayText)
    QString subheader() const;
    quint64 totalCount() const;
    bool loadingFirstPage() const;
    bool loadingNextPage() const;

    // A hit.
    KIVO_PROPERTY(QString, displayName, setDisplayName)
    KIVO_PROPERTY(QString, parentType, setParentType)
    KIVO_PROPERTY(std::optional<qint64>, parentId, setParentId)
    KIVO_PROPERTY(QString, targetType, setTargetType)
    KIVO_PROPERTY(std::optional<qint64>, targetId, setTargetId)
    // Records of the target's class, read from the hit's "context" by that class's mapping.
    ModelList context() const;
    void setContext(const ModelList& context);
    // How the hit's "context" arrives: the JSON objects, made into records of the class that the
    // hit's target type names (mapped before it).
    QVariantList contextJSON() const;
    void setContextJSON(const QVariantList& context);
    KIVO_PROPERTY_STORED_BY_SETTER(QVariantList, context, contextJSON, setContextJSON)

    QString resourcePath() const override { return QStringLiteral("/v1/search_results"); }
    // The base record's keys, "display_name", "parent_type", "parent_id", "target_type",
    // "target_id" and, after the target type, "context".
    ObjectMapping responseMapping() const override;
    static ObjectMapping baseResponseMapping();

    // The hits received, first page first; none before the first answer.
    QList<std::shared_ptr<SearchResultsList>> hits() const;
    // The messages among the hits' context records; the first read starts the first page.
    MessageList messages() override;

    QString title() const override { return displayText(); }
    bool isFirstPageLoaded() const override;
    // Each returns the list when it started a request, null when one of its kind is in flight.
    ModelPtr loadMessagesFirstPage() override;
    ModelPtr loadMessagesNextPage() override;

    // `count` hits just received, before they join the list.
    void updateSubheaderForCount(quint64 count);
    void updateSubheaderWithError(const DravoModelError& error);

private:
    void findPage(const QVariantMap& params, bool firstPage);
    // The primary delegate, then the others.
    void tellDelegates(const std::function<void(DravoModelDelegate&)>& call);
    // The page replaces the hits (first page) or follows them.
    void storeHits(const ModelList& page, bool replace);

    QString m_subheader;
    quint64 m_totalCount = 0;
    bool m_loadingFirstPage = false;
    bool m_loadingNextPage = false;
    bool m_firstPageLoaded = false;
    qint32 m_page = 1;
    ModelList m_contextRecords;
    std::optional<QList<std::shared_ptr<SearchResultsList>>> m_hits;
};

} // namespace kivo
