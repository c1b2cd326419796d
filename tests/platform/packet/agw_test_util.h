// The AGW frames of the tests, made field by field.
#pragma once
#include <cstdint>
#include <string>
#include <utility>

#include "platform/packet/agw_proto.h"

inline AgwFrame frame(char kind, std::string from, std::string to, std::string data = {},
                      uint8_t port = 0) {
    AgwFrame f;
    f.port = port;
    f.kind = kind;
    f.from = std::move(from);
    f.to = std::move(to);
    f.data = std::move(data);
    return f;
}
