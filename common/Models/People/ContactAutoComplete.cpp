/*
 * Sends completion requests through one slot shared by all records. A record takes the slot before
 * it saves. Success reports the contacts, frees the slot and runs the waiting closure, which
 * enters autocompleteForString again; a failure or a consumed error frees the slot and discards
 * the closure.
 */
#include "common/Models/People/ContactAutoComplete.h"

#include "common/Models/Base/DravoModelError.h"

namespace kivo {

namespace {

// The process-wide completion state, touched on the main thread only.
struct AutocompleteState {
    // Held weakly, so a record that is destroyed no longer occupies the slot.
    std::weak_ptr<ContactAutoComplete> running;
    std::function<void()> waiting;
};

AutocompleteState& autocompleteState()
{
    static auto* state = new AutocompleteState;
    return *state;
}

// Frees the slot and drops the waiting call.
void endRunningAutocomplete()
{
    AutocompleteState& state = autocompleteState();
    state.running.reset();
    state.waiting = nullptr;
}

} // namespace

void ContactAutoComplete::autocompleteForString(const QString& query, AutocompleteSuccess success,
                                                AutocompleteFailure failure)
{
    setQueryString(query);
    const auto self = std::static_pointer_cast<ContactAutoComplete>(weak_from_this().lock());
    if (!self)
        return;
    AutocompleteState& state = autocompleteState();
    if (state.running.lock() || state.waiting) {
        // The closure owns the record, which therefore lives until the call is sent, replaced or
        // dropped.
        state.waiting = [self, query, success = std::move(success), failure = std::move(failure)] {
            self->autocompleteForString(query, success, failure);
        };
        return;
    }
    state.running = self;
    saveWithSuccess(
        [success = std::move(success)](const ModelPtr&, const ModelList& objects) {
            AutocompleteState& state = autocompleteState();
            if (success)
                success(state.running.lock(), objects);
            state.running.reset();
            // Emptied before it runs: the call it makes would otherwise find a waiting call and
            // queue itself again instead of being sent.
            const std::function<void()> waiting = std::exchange(state.waiting, nullptr);
            if (waiting)
                waiting();
        },
        [failure = std::move(failure)](const DravoModelError& error) {
            if (failure)
                failure(autocompleteState().running.lock(), error);
            endRunningAutocomplete();
        });
}

ObjectMapping ContactAutoComplete::requestMapping() const
{
    ObjectMapping mapping = Contact::requestMapping();
    // Request mappings run from property to key, the reverse of response mappings.
    mapping.addAttributeMapping(QStringLiteral("queryString"), QStringLiteral("q"));
    return mapping;
}

void ContactAutoComplete::commonErrorHandlingDidConsumeError(const DravoModelError& /*error*/)
{
    // A record that does not hold the slot must not free it for the one that does.
    if (autocompleteState().running.lock().get() == this)
        endRunningAutocomplete();
}

} // namespace kivo
