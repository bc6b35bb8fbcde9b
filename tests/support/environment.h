#pragma once
// An environment variable set for the life of the object, then put back as it was.

#include <cstdlib>
#include <optional>
#include <string>

namespace pf::test {

class EnvironmentValue {
  public:
    // "" unsets the variable; nullopt too.
    EnvironmentValue(const char* name, const std::optional<std::string>& value) : m_name(name) {
        if (const char* old = std::getenv(name))
            m_old = old;
        Set(value && !value->empty() ? value : std::nullopt);
    }
    ~EnvironmentValue() { Set(m_old); }
    EnvironmentValue(const EnvironmentValue&) = delete;
    EnvironmentValue& operator=(const EnvironmentValue&) = delete;

  private:
    void Set(const std::optional<std::string>& value) const {
        if (value)
            ::setenv(m_name, value->c_str(), 1);
        else
            ::unsetenv(m_name);
    }
    const char* m_name;
    std::optional<std::string> m_old;
};

}  // namespace pf::test
