#pragma once

// Lists of records found, merged and sorted by record identity (DravoModel::isSameModel) and by
// modelId. The functions take lists of any record class (QList<std::shared_ptr<T>>); null
// elements are never matched and never merged.

#include "common/Models/Base/DravoModel.h"

#include <QHash>
#include <QList>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <type_traits>
#include <vector>

namespace kivo {

// A test of one element of a list of records.
using DravoModelTest = std::function<bool(const DravoModel* element)>;

// True for an element that is the same record as `model`.
inline DravoModelTest modelEqualToModelBlock(const ModelPtr& model)
{
    return [model](const DravoModel* element) { return element && element->isSameModel(model.get()); };
}

// True for an element whose modelId is `modelId`; false for every element when it is absent.
inline DravoModelTest modelIdEqualToModelIdBlock(std::optional<qint64> modelId)
{
    return [modelId](const DravoModel* element) { return modelId && element && element->modelId() == modelId; };
}

// True for an element that has no modelId.
inline DravoModelTest modelUnsavedModelIdBlock()
{
    return [](const DravoModel* element) { return element && !element->modelId(); };
}

namespace detail {

template <class T>
std::shared_ptr<T> firstPassing(const QList<std::shared_ptr<T>>& array, const DravoModelTest& test)
{
    const auto found = std::find_if(array.begin(), array.end(),
                                    [&](const std::shared_ptr<T>& element) { return test(element.get()); });
    return found == array.end() ? nullptr : *found;
}

} // namespace detail

template <class T>
bool containsDravoModel(const QList<std::shared_ptr<T>>& array, const ModelPtr& model)
{
    return detail::firstPassing(array, modelEqualToModelBlock(model)) != nullptr;
}

// The first element that is the same record as `model`, or null.
template <class T>
std::shared_ptr<T> findMatchingDravoModel(const QList<std::shared_ptr<T>>& array, const ModelPtr& model)
{
    return detail::firstPassing(array, modelEqualToModelBlock(model));
}

// The first element with that modelId, or null.
template <class T>
std::shared_ptr<T> findDravoModelWithId(const QList<std::shared_ptr<T>>& array, std::optional<qint64> modelId)
{
    return detail::firstPassing(array, modelIdEqualToModelIdBlock(modelId));
}

// With no `model`: the list as it is. When the list holds the same record, that element takes the
// values of `model` (when they are newer) and the list is answered as it is; otherwise a list with
// `model` appended.
template <class T>
QList<std::shared_ptr<T>> modelsWithUpdatedModel(const QList<std::shared_ptr<T>>& array,
                                                 const std::shared_ptr<T>& model)
{
    if (!model)
        return array;
    if (const std::shared_ptr<T> match = findMatchingDravoModel(array, model)) {
        match->updateModelPropertiesWithModel(*model);
        return array;
    }
    QList<std::shared_ptr<T>> updated = array;
    updated.append(model);
    return updated;
}

// The list after modelsWithUpdatedModel with each of `models` in turn (null ones passed over): the
// same records updated in the same order and the others appended. Only the places of the list's
// elements that may match one of `models` are indexed (those with one of their modelIds, or one of
// the objects themselves), in one pass over the list, so merging a page into a long list costs a
// read of each element's modelId and no more. For records whose identity is DravoModel's own (the
// same object, or the same modelId and a fitting class): a class that redefines it is refused at
// compile time.
template <class T, class U>
QList<std::shared_ptr<T>> modelsWithUpdatedModels(const QList<std::shared_ptr<T>>& array,
                                                  const QList<std::shared_ptr<U>>& models)
{
    using BaseIdentity = bool (DravoModel::*)(const DravoModel*, bool) const;
    static_assert(std::is_same_v<decltype(&T::isSameModel), BaseIdentity>,
                  "the index finds records by DravoModel's own identity");
    // What the models may match: their modelIds, and the objects of those without one.
    QHash<qint64, QList<qsizetype>> byId;
    QHash<const DravoModel*, qsizetype> byObject;
    for (const std::shared_ptr<U>& model : models) {
        if (!model)
            continue;
        if (const std::optional<qint64> id = model->modelId())
            byId.insert(*id, {});
        else
            byObject.insert(model.get(), -1);
    }
    QList<std::shared_ptr<T>> updated = array;
    // Where each of those stands in the list, in list order.
    auto note = [&](qsizetype index) {
        const T* element = updated.at(index).get();
        if (!element)
            return;
        if (const auto object = byObject.find(element); object != byObject.end() && *object < 0)
            *object = index; // a later place of the same object never matches first
        if (byId.isEmpty())
            return;
        if (const std::optional<qint64> id = element->modelId()) {
            if (const auto places = byId.find(*id); places != byId.end())
                places->append(index);
        }
    };
    for (qsizetype i = 0; i < updated.size(); ++i)
        note(i);
    for (const std::shared_ptr<U>& model : models) {
        if (!model)
            continue;
        // The first element that is the same record: with an id, one of the elements with that id
        // (the object itself among them); without, only the object itself.
        qsizetype match = -1;
        if (const std::optional<qint64> id = model->modelId()) {
            for (qsizetype index : byId.value(*id)) {
                if (updated.at(index)->isSameModel(model.get())) {
                    match = index;
                    break;
                }
            }
        } else {
            match = byObject.value(model.get(), -1);
        }
        if (match >= 0) {
            updated.at(match)->updateModelPropertiesWithModel(*model);
            continue;
        }
        updated.append(model);
        note(updated.size() - 1);
    }
    return updated;
}

// In this list's order: each element that has a same record among `existing` is replaced by that
// existing record after it took the element's values; the other elements stay. With no existing
// records given, the list as it is.
template <class T>
QList<std::shared_ptr<T>> updatedModelsFromExistingModels(
    const QList<std::shared_ptr<T>>& array,
    const std::type_identity_t<std::optional<QList<std::shared_ptr<T>>>>& existing)
{
    if (!existing)
        return array;
    QList<std::shared_ptr<T>> updated;
    updated.reserve(array.size());
    for (const std::shared_ptr<T>& element : array) {
        const std::shared_ptr<T> match = element ? findMatchingDravoModel(*existing, element) : nullptr;
        if (match) {
            match->updateModelPropertiesWithModel(*element);
            updated.append(match);
        } else {
            updated.append(element);
        }
    }
    return updated;
}

namespace detail {

// The list stably sorted on each element's modelId, read once per element (a comparison reads no
// record): `before` orders two ids, both present or not.
template <class T, class Before>
QList<std::shared_ptr<T>> sortedOnModelIds(const QList<std::shared_ptr<T>>& array, Before before)
{
    struct Keyed {
        std::optional<qint64> id;
        qsizetype index;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(static_cast<size_t>(array.size()));
    for (qsizetype i = 0; i < array.size(); ++i) {
        const std::shared_ptr<T>& element = array.at(i);
        keyed.push_back({element ? element->modelId() : std::nullopt, i});
    }
    std::stable_sort(keyed.begin(), keyed.end(), [&](const Keyed& a, const Keyed& b) { return before(a.id, b.id); });
    QList<std::shared_ptr<T>> sorted;
    sorted.reserve(array.size());
    for (const Keyed& k : keyed)
        sorted.append(array.at(k.index));
    return sorted;
}

} // namespace detail

// Saved records by ascending modelId, then the records without one, each group in list order.
template <class T>
QList<std::shared_ptr<T>> modelsSortedById(const QList<std::shared_ptr<T>>& array)
{
    return detail::sortedOnModelIds(array, [](const std::optional<qint64>& idA, const std::optional<qint64>& idB) {
        if (idA && idB)
            return *idA < *idB;
        return idA.has_value() && !idB.has_value();
    });
}

// The records without modelId first, then the saved records by descending modelId, each group in
// list order.
template <class T>
QList<std::shared_ptr<T>> modelsSortedByIdReverse(const QList<std::shared_ptr<T>>& array)
{
    return detail::sortedOnModelIds(array, [](const std::optional<qint64>& idA, const std::optional<qint64>& idB) {
        if (idA && idB)
            return *idA > *idB;
        return !idA.has_value() && idB.has_value();
    });
}

// modelsSortedById(modelsWithUpdatedModels(array, models)) for an `array` already in
// modelsSortedById order. A page of older records (every one of `models` saved, their modelIds
// distinct and below the modelId of the list's first element) is sorted and put in front of the
// list, reading no element of the list but its first: merging such a page costs the page, not the
// list. Any other `models` are merged and the whole list sorted.
template <class T, class U>
QList<std::shared_ptr<T>> modelsMergedSortedById(const QList<std::shared_ptr<T>>& array,
                                                 const QList<std::shared_ptr<U>>& models)
{
    const auto mergedInFull = [&] { return modelsSortedById(modelsWithUpdatedModels(array, models)); };
    std::optional<qint64> firstId;
    if (!array.isEmpty()) {
        firstId = array.first() ? array.first()->modelId() : std::nullopt;
        if (!firstId)
            return mergedInFull();
    }
    struct Keyed {
        qint64 id;
        std::shared_ptr<T> model;
    };
    std::vector<Keyed> older;
    older.reserve(static_cast<size_t>(models.size()));
    for (const std::shared_ptr<U>& model : models) {
        if (!model)
            continue;
        const std::optional<qint64> id = model->modelId();
        if (!id || (firstId && *id >= *firstId))
            return mergedInFull();
        older.push_back({*id, model});
    }
    std::stable_sort(older.begin(), older.end(), [](const Keyed& a, const Keyed& b) { return a.id < b.id; });
    // Two of the same record merge into one: the full merge does that.
    if (std::adjacent_find(older.begin(), older.end(), [](const Keyed& a, const Keyed& b) { return a.id == b.id; })
        != older.end())
        return mergedInFull();
    QList<std::shared_ptr<T>> merged;
    merged.reserve(static_cast<qsizetype>(older.size()) + array.size());
    for (Keyed& keyed : older)
        merged.append(std::move(keyed.model));
    merged.append(array);
    return merged;
}

// By ascending createdAt, records without one after the others, in list order where equal.
template <class T>
QList<std::shared_ptr<T>> modelsSortedCreatedAt(const QList<std::shared_ptr<T>>& array)
{
    QList<std::shared_ptr<T>> sorted = array;
    std::stable_sort(sorted.begin(), sorted.end(), [](const std::shared_ptr<T>& a, const std::shared_ptr<T>& b) {
        const QDateTime dateA = a ? a->createdAt() : QDateTime();
        const QDateTime dateB = b ? b->createdAt() : QDateTime();
        if (dateA.isValid() && dateB.isValid())
            return dateA < dateB;
        return dateA.isValid() && !dateB.isValid();
    });
    return sorted;
}

// The elements without modelId, in order.
template <class T>
QList<std::shared_ptr<T>> modelsUnsavedModels(const QList<std::shared_ptr<T>>& array)
{
    QList<std::shared_ptr<T>> unsaved;
    const DravoModelTest test = modelUnsavedModelIdBlock();
    for (const std::shared_ptr<T>& element : array)
        if (test(element.get()))
            unsaved.append(element);
    return unsaved;
}

// Ordered: the two lists of modelId values are equal element by element. Unordered: the two sets
// of modelId values are equal.
template <class T, class U>
bool containsSameModelIds(const QList<std::shared_ptr<T>>& array, const QList<std::shared_ptr<U>>& other, bool ordered)
{
    const auto ids = [](const auto& list) {
        std::vector<std::optional<qint64>> values;
        for (const auto& element : list)
            values.push_back(element ? element->modelId() : std::nullopt);
        return values;
    };
    const auto mine = ids(array);
    const auto theirs = ids(other);
    if (ordered)
        return mine == theirs;
    return std::set(mine.begin(), mine.end()) == std::set(theirs.begin(), theirs.end());
}

// Removes the first element that is the same record as `model`; nothing when there is none.
template <class T>
void removeDravoModel(QList<std::shared_ptr<T>>& array, const ModelPtr& model)
{
    const DravoModelTest test = modelEqualToModelBlock(model);
    const auto found = std::find_if(array.begin(), array.end(),
                                    [&](const std::shared_ptr<T>& element) { return test(element.get()); });
    if (found != array.end())
        array.erase(found);
}

} // namespace kivo
