#pragma once

// A record that is never stored: it is only published on a push channel, to the channel's other
// subscribers, as {"channel": channel, "data": {"klass": class name, "record": {...}}}.

#include "common/Models/Base/DravoModel.h"

namespace kivo {

class EphemeralModel : public DravoModel {
    KIVO_MODEL(EphemeralModel, DravoModel)
public:
    // Sends the record on its channel. The record object holds the numbers and other scalar values
    // of the request mapping, under their JSON keys; texts and other objects are left out, and
    // "record" is left out when nothing remains. Without a channel nothing is sent.
    void publish();
};

} // namespace kivo
