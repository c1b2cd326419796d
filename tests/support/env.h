// Environment variables set (or unset) for one scope and put back as they were after it.
#pragma once
#include <stdlib.h>

#include <cstdlib>

#include <optional>
#include <string>
#include <utility>
#include <vector>

class EnvSetting {
  public:
    EnvSetting() = default;
    // nullptr unsets the variable.
    EnvSetting(const char *name, const char *value) { set(name, value); }
    ~EnvSetting() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second)
                ::setenv(it->first.c_str(), it->second->c_str(), 1);
            else
                ::unsetenv(it->first.c_str());
        }
    }
    EnvSetting(const EnvSetting &) = delete;
    EnvSetting &operator=(const EnvSetting &) = delete;

    // Another variable, or the same one again: each is put back as it was before the
    // first setting.
    void set(const char *name, const char *value) {
        const char *was = std::getenv(name);
        saved_.emplace_back(name, was != nullptr ? std::optional<std::string>(was) : std::nullopt);
        if (value != nullptr)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }

  private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};
