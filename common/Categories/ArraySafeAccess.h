#pragma once

// Bounds-safe reads of arrays and copies of arrays with one change.
//
// The functions take any sequence container whose elements compare with == (QList, std::vector
// ...). Each answers a new array; when there is nothing to change it answers the array as it is.
// "Null" means the value-initialised element: a null pointer, an empty text, an invalid QVariant.

#include <QVariant>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <iterator>
#include <type_traits>

namespace kivo {
namespace detail {

template <typename T>
bool isNullElement(const T& element)
{
    if constexpr (std::is_same_v<T, QVariant>)
        return !element.isValid();
    else if constexpr (requires { element == nullptr; })
        return element == nullptr;
    else
        return false;
}

template <typename Container>
bool containsElement(const Container& array, const typename Container::value_type& object)
{
    return std::find(std::begin(array), std::end(array), object) != std::end(array);
}

} // namespace detail

// The element at `index`, or null when the index is not below the count.
template <typename Container>
typename Container::value_type safeObjectAtIndex(const Container& array, std::size_t index)
{
    if (index >= static_cast<std::size_t>(array.size()))
        return typename Container::value_type{};
    auto it = std::begin(array);
    std::advance(it, index);
    return *it;
}

// Without every element equal to `object`, when `object` is not null and contained.
template <typename Container>
Container arrayWithoutObject(const Container& array, const typename Container::value_type& object)
{
    if (detail::isNullElement(object) || !detail::containsElement(array, object))
        return array;
    Container result;
    std::copy_if(std::begin(array), std::end(array), std::back_inserter(result),
                 [&object](const auto& element) { return !(element == object); });
    return result;
}

// Without every element equal to any element of `objects`.
template <typename Container>
Container arrayWithoutObjects(const Container& array, const Container& objects)
{
    Container result;
    std::copy_if(std::begin(array), std::end(array), std::back_inserter(result),
                 [&objects](const auto& element) { return !detail::containsElement(objects, element); });
    return result;
}

// The first element that passes `test` removed, together with every element equal to it. The
// test receives the element, its index and a stop flag; setting the flag ends the search.
template <typename Container>
Container arrayWithoutObjectPassingTest(
    const Container& array,
    const std::function<bool(const typename Container::value_type&, std::size_t, bool& stop)>& test)
{
    std::size_t index = 0;
    bool stop = false;
    for (const auto& element : array) {
        if (test(element, index, stop))
            return arrayWithoutObject(array, element);
        if (stop)
            break;
        ++index;
    }
    return array;
}

// `object` inserted before the element at `index`; an index equal to the count appends. A larger
// index leaves the array as it is.
template <typename Container>
Container arrayByAddingObjectAtIndex(const Container& array, const typename Container::value_type& object,
                                     std::size_t index)
{
    if (index > static_cast<std::size_t>(array.size()))
        return array;
    Container result = array;
    auto it = std::begin(result);
    std::advance(it, index);
    result.insert(it, object);
    return result;
}

// Without the element at `index`, when the index is below the count.
template <typename Container>
Container arrayWithoutObjectAtIndex(const Container& array, std::size_t index)
{
    if (index >= static_cast<std::size_t>(array.size()))
        return array;
    Container result = array;
    auto it = std::begin(result);
    std::advance(it, index);
    result.erase(it);
    return result;
}

// The first element equal to `oldObject` replaced by `newObject` in its place, when `oldObject`
// is not null and contained.
template <typename Container>
Container arrayByReplacingObject(const Container& array, const typename Container::value_type& oldObject,
                                 const typename Container::value_type& newObject)
{
    if (detail::isNullElement(oldObject))
        return array;
    Container result = array;
    const auto it = std::find(std::begin(result), std::end(result), oldObject);
    if (it == std::end(result))
        return array;
    *it = newObject;
    return result;
}

} // namespace kivo
