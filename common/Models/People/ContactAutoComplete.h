#pragma once

// The service's completion of a name while the user types: saving posts the query ("q") and the
// answer lists the matching contacts.
//
// One completion request runs at a time in the whole process, for this class and its subclasses
// together. A call made while one runs waits, replacing any call that was already waiting (whose
// callbacks are then never called); when the running request succeeds the waiting call is sent,
// when it fails the waiting call is dropped. Typing fast thus sends the first query and then only
// the last one typed while it ran. Main thread only.

#include "common/Models/People/Contact.h"

#include <functional>
#include <memory>
#include <utility>

namespace kivo {

class ContactAutoComplete : public Contact {
    KIVO_MODEL(ContactAutoComplete, Contact)

public:
    // The record whose request ran (null if it no longer exists) and the matching contacts.
    using AutocompleteSuccess =
        std::function<void(const std::shared_ptr<ContactAutoComplete>& autocomplete, const ModelList& contacts)>;
    using AutocompleteFailure =
        std::function<void(const std::shared_ptr<ContactAutoComplete>& autocomplete, const DravoModelError& error)>;

    KIVO_PROPERTY(QString, queryString, setQueryString)

    // Sets `queryString` to `query` and sends it, or has it wait, as described above.
    void autocompleteForString(const QString& query, AutocompleteSuccess success, AutocompleteFailure failure);

    QString resourcePath() const override { return QStringLiteral("/contact_auto_completes"); }
    // The profile's request keys and "q".
    ObjectMapping requestMapping() const override;

protected:
    // A request the 403 rule took ends like a failed one: the slot is free, the waiting call dropped.
    void commonErrorHandlingDidConsumeError(const DravoModelError& error) override;
};

} // namespace kivo
