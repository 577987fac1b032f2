#include "common/Models/Conversations/SearchResultsList.h"

#include "common/Categories/CommonStrings.h"
#include "common/Models/Base/DravoModelError.h"
#include "common/Models/Base/ModelClass.h"
#include "platform/Log.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace kivo {

namespace {

QString countText(const char* format, quint64 count)
{
    QString text = commonString(format);
    return text.replace(QLatin1String("%lu"), QString::number(count));
}

} // namespace

std::shared_ptr<SearchResultsList> SearchResultsList::initWithSearch(const QString& searchText,
                                                                     const QString& displayText)
{
    auto list = std::make_shared<SearchResultsList>();
    list->setSearchText(searchText);
    list->setDisplayText(displayText);
    KLOG_INFO("%s searchText \"%s\" displayText \"%s\"", __func__, qUtf8Printable(searchText),
              qUtf8Printable(displayText));
    return list;
}

SearchResultsList::SearchResultsList() : m_subheader(commonString("Searching...")) { }

QString SearchResultsList::subheader() const
{
    std::lock_guard lock(propertyMutex());
    return m_subheader;
}

quint64 SearchResultsList::totalCount() const
{
    std::lock_guard lock(propertyMutex());
    return m_totalCount;
}

bool SearchResultsList::loadingFirstPage() const
{
    return m_loadingFirstPage;
}

bool SearchResultsList::loadingNextPage() const
{
    return m_loadingNextPage;
}

bool SearchResultsList::isFirstPageLoaded() const
{
    return m_firstPageLoaded;
}

ModelList SearchResultsList::context() const
{
    std::lock_guard lock(propertyMutex());
    return m_contextRecords;
}

void SearchResultsList::setContext(const ModelList& context)
{
    std::lock_guard lock(propertyMutex());
    m_contextRecords = context;
}

QVariantList SearchResultsList::contextJSON() const
{
    QVariantList json;
    for (const ModelPtr& record : context())
        json.append(QVariant::fromValue(record));
    return json;
}

void SearchResultsList::setContextJSON(const QVariantList& context)
{
    const QString kind = targetType();
    const ModelClass* targetClass = kind.isEmpty() ? nullptr : ModelClass::named(kind);
    if (!targetClass) {
        KLOG_ERROR("%s unrecognized target_type \"%s\"", __func__, qUtf8Printable(kind));
        return;
    }
    const ObjectMapping mapping = targetClass->prototype().responseMapping();
    ModelList records;
    for (const QVariant& element : context) {
        if (element.typeId() == qMetaTypeId<ModelPtr>()) {
            records.append(element.value<ModelPtr>());
            continue;
        }
        if (element.typeId() != QMetaType::QVariantMap)
            continue;
        if (ModelPtr record = mapping.mapNewObject(QJsonObject::fromVariantMap(element.toMap())))
            records.append(std::move(record));
    }
    setContext(records);
}

ObjectMapping SearchResultsList::baseResponseMapping()
{
    ObjectMapping mapping(staticModelClass());
    mapping.addAttributeMappings({{"uuid", "uuid"},
                                  {"id", "modelId"},
                                  {"lock_version", "lockVersion"},
                                  {"channel", "channel"},
                                  {"created_at", "createdAt"},
                                  {"updated_at", "updatedAt"},
                                  {"display_name", "displayName"},
                                  {"parent_type", "parentType"},
                                  {"parent_id", "parentId"},
                                  {"target_type", "targetType"},
                                  {"target_id", "targetId"}});
    return mapping;
}

ObjectMapping SearchResultsList::responseMapping() const
{
    ObjectMapping mapping = baseResponseMapping();
    // After "target_type": the records are made of the class it names.
    mapping.addAttributeMapping(QStringLiteral("context"), QStringLiteral("context"));
    return mapping;
}

ModelPtr SearchResultsList::loadMessagesFirstPage()
{
    if (m_loadingFirstPage)
        return nullptr;
    m_page = 1;
    m_loadingFirstPage = true;
    {
        std::lock_guard lock(propertyMutex());
        m_subheader = commonString("Searching...");
    }
    KLOG_INFO("%s running query for \"%s\"", __func__, qUtf8Printable(searchText()));
    findPage({{QStringLiteral("query"), searchText()}}, true);
    return shared_from_this();
}

ModelPtr SearchResultsList::loadMessagesNextPage()
{
    if (m_loadingNextPage)
        return nullptr;
    m_loadingNextPage = true;
    KLOG_INFO("%s running query for \"%s\"", __func__, qUtf8Printable(searchText()));
    ++m_page;
    findPage({{QStringLiteral("query"), searchText()}, {QStringLiteral("page"), m_page}}, false);
    return shared_from_this();
}

void SearchResultsList::findPage(const QVariantMap& params, bool firstPage)
{
    const std::weak_ptr<SearchResultsList> weakSelf = std::static_pointer_cast<SearchResultsList>(shared_from_this());
    const char* operation = firstPage ? "loadMessagesFirstPage" : "loadMessagesNextPage";
    // A new record of the class asks for the list; the hits come as new records.
    auto finder = std::make_shared<SearchResultsList>();
    finder->findWithParams(
        params,
        [weakSelf, firstPage, operation](const ModelPtr&, const ModelList& objects) {
            KLOG_INFO("%s received %lld objects", operation, qint64(objects.size()));
            const auto self = weakSelf.lock();
            if (!self) {
                KLOG_WARNING("%s strongSelf is nil! Search results discarded", operation);
                return;
            }
            // A first page replaces the hits: the ones it replaces are not counted.
            if (firstPage)
                self->storeHits({}, true);
            self->updateSubheaderForCount(quint64(objects.size()));
            if (firstPage) {
                self->storeHits(objects, true);
                self->m_loadingFirstPage = false;
                self->m_firstPageLoaded = true;
                KLOG_INFO("%s stored %lld objects", operation, qint64(objects.size()));
            } else {
                self->storeHits(objects, false);
                self->m_loadingNextPage = false;
            }
            self->tellDelegates([self, objects](DravoModelDelegate& each) { each.didLoadObjects(self, objects); });
        },
        [weakSelf, firstPage, operation](const DravoModelError& error) {
            KLOG_ERROR("%s %s %s", operation, qUtf8Printable(error.errorMessage()),
                       qUtf8Printable(
                           QString::fromUtf8(QJsonDocument(error.responseObject()).toJson(QJsonDocument::Compact))));
            const auto self = weakSelf.lock();
            if (!self)
                return;
            self->updateSubheaderWithError(error);
            if (firstPage)
                self->m_loadingFirstPage = false;
            else
                self->m_loadingNextPage = false;
            self->tellDelegates([self, error](DravoModelDelegate& each) { each.didFailWithError(self, error); });
        });
}

void SearchResultsList::tellDelegates(const std::function<void(DravoModelDelegate&)>& call)
{
    if (const auto primary = delegate())
        call(*primary);
    if (const auto multicast = multicastDelegate())
        multicast->invoke(call);
}

QList<std::shared_ptr<SearchResultsList>> SearchResultsList::hits() const
{
    std::lock_guard lock(propertyMutex());
    return m_hits.value_or(QList<std::shared_ptr<SearchResultsList>>());
}

void SearchResultsList::storeHits(const ModelList& page, bool replace)
{
    QList<std::shared_ptr<SearchResultsList>> stored = replace ? QList<std::shared_ptr<SearchResultsList>>() : hits();
    for (const ModelPtr& object : page)
        if (auto hit = std::dynamic_pointer_cast<SearchResultsList>(object))
            stored.append(std::move(hit));
    std::lock_guard lock(propertyMutex());
    m_hits = stored;
}

AbstractTextConversation::MessageList SearchResultsList::messages()
{
    bool firstRead = false;
    {
        std::lock_guard lock(propertyMutex());
        if (!m_hits) {
            m_hits = QList<std::shared_ptr<SearchResultsList>>();
            firstRead = true;
        }
    }
    if (firstRead)
        loadMessagesFirstPage();
    MessageList shown;
    for (const auto& hit : hits())
        for (const ModelPtr& record : hit->context())
            if (auto message = std::dynamic_pointer_cast<AbstractTextMessage>(record))
                shown.append(std::move(message));
    return shown;
}

void SearchResultsList::updateSubheaderForCount(quint64 count)
{
    quint64 total = count;
    for (const auto& hit : hits())
        total += quint64(hit->context().size());
    QString text;
    if (total == 0)
        text = commonString("No Messages Found");
    else if (total == 1)
        text = commonString("1 Message Found");
    else if (count != 0 && count % 50 == 0)
        text = countText("%lu+ Messages Found", total);
    else
        text = countText("%lu Messages Found", total);
    std::lock_guard lock(propertyMutex());
    m_totalCount = total;
    m_subheader = text;
}

void SearchResultsList::updateSubheaderWithError(const DravoModelError& error)
{
    const QString text = error.underlyingError() ? error.underlyingError()->localizedDescription() : QString();
    std::lock_guard lock(propertyMutex());
    m_subheader = text;
}

} // namespace kivo
