// The link under the TNC-2 command layer on an AGW modem: the layer's operations as AGW
// frames for the modem, the modem's frames as the layer's events. The modem makes the
// link itself (its own configuration rules MAXFRAME, FRACK and the rest); this side
// keeps one link at a time, turns away what comes in while it is busy, asks the modem
// for what a connection still holds ('Y'), and decodes the raw frames it hears ('K').
// Pure code: frames in as records, frames out as bytes.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/packet/agw_proto.h"
#include "platform/packet/tnc2_layer.h"

enum class AgwState : uint8_t { Down, Connecting, Up, Releasing };

struct AgwLink {
    uint8_t channel = 0;
    AgwState state = AgwState::Down;
    std::string mycall; // registered with the modem, "" for none
    std::string remote; // the station of the link
    // A connect given up while the modem was making it: the modem goes on trying (it
    // takes no disconnect then), and a link it makes after all is taken down.
    std::string abandoned;
    bool conok = true;
    std::string to_modem; // encoded frames for the modem
    std::vector<Tnc2Event> events;
};

extern const Tnc2LinkOps AGW_LINK_OPS;

// A fresh link on the modem's channel: the modem is asked for the raw frames it hears.
void agw_link_start(AgwLink &l, uint8_t channel);
// A frame from the modem. Frames of other channels are not this link's.
void agw_link_frame(AgwLink &l, const AgwFrame &f);
// The events so far into the layer, and those its answers bring.
void agw_link_deliver(AgwLink &l, Tnc2Layer &t, uint64_t now_ms);
