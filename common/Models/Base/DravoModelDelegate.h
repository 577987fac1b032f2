#pragma once

// What a record tells its delegates. Every method is optional (empty by default); the first
// argument is always the record that reports. The push methods and the connection methods are
// sent by the push side of the record.

#include "common/Models/Base/ModelProperty.h"

#include <QString>

namespace kivo {

class DravoModelError;

class DravoModelDelegate {
public:
    virtual ~DravoModelDelegate() = default;

    virtual void didLoadObjects(const ModelPtr& model, const ModelList& objects) { (void)model, (void)objects; }
    virtual void didLoadObject(const ModelPtr& model, const ModelPtr& object) { (void)model, (void)object; }
    virtual void didReloadObject(const ModelPtr& model, const ModelPtr& object) { (void)model, (void)object; }
    virtual void didReloadObjects(const ModelPtr& model, const ModelList& objects) { (void)model, (void)objects; }
    virtual void didDeleteObject(const ModelPtr& model, const ModelPtr& object) { (void)model, (void)object; }
    // `type` is "create", "update", "destroy" or another kind the service sends; null when absent.
    virtual void didLoadPushObjects(const ModelPtr& model, const ModelList& objects, const QString& type)
    {
        (void)model, (void)objects, (void)type;
    }
    virtual void didLoadPushObject(const ModelPtr& model, const ModelPtr& object, const QString& type)
    {
        (void)model, (void)object, (void)type;
    }
    virtual void didFailWithError(const ModelPtr& model, const DravoModelError& error) { (void)model, (void)error; }
    virtual void modelDidConnect(const ModelPtr& model) { (void)model; }
    virtual void modelDidDisconnect(const ModelPtr& model, bool abnormal) { (void)model, (void)abnormal; }
    virtual void modelDidSubscribe(const ModelPtr& model) { (void)model; }
    virtual void modelDidUnsubscribe(const ModelPtr& model) { (void)model; }
};

} // namespace kivo
