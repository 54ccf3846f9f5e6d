/*
 * Stores a variable's state when constructed and restores it when destroyed, removing it if it was
 * unset, so an unset variable doesn't come back as an empty one.
 */
#pragma once

#include <QByteArray>
#include <QtGlobal>

namespace testsupport {

// Puts an environment variable back as it was.
class SavedVariable
{
public:
    explicit SavedVariable(const char *name)
        : m_name(name), m_set(qEnvironmentVariableIsSet(name)), m_value(qgetenv(name))
    { }
    ~SavedVariable()
    {
        if (m_set)
            qputenv(m_name, m_value);
        else
            qunsetenv(m_name);
    }
    SavedVariable(const SavedVariable &) = delete;
    SavedVariable &operator=(const SavedVariable &) = delete;

private:
    // Only the pointer is kept, so the name must outlive the object.
    const char *m_name;
    bool m_set;
    QByteArray m_value;
};

} // namespace testsupport
