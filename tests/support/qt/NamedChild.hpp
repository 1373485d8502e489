#pragma once

// Widget tests reach the parts of a view by their object names, as an accessibility client
// would, so that no view keeps a getter only for its tests.

#include <QObject>
#include <QString>
#include <memory>
#include <stdexcept>
#include <string>

namespace tw::testing {

// The descendant of `root` named `name` that is a T, or null when there is none (for parts that
// are made only in some states).
template <class T>
T* optionalChild(const QObject& root, const std::string& name) {
    for (QObject* candidate : root.findChildren<QObject*>(QString::fromStdString(name))) {
        if (auto* found = dynamic_cast<T*>(candidate)) return found;
    }
    return nullptr;
}

// The descendant of `root` named `name` that is a T. Throws when there is none, so that a part
// renamed or gone fails the test that looks for it, with its name, instead of crashing the run.
// The type is checked with dynamic_cast: many of our widgets have no meta-object of their own,
// and findChild<T*> would take any widget of that name for one.
template <class T>
T* child(const QObject& root, const std::string& name) {
    if (T* found = optionalChild<T>(root, name)) return found;
    throw std::logic_error("No part named \"" + name + "\" of the expected type under " +
                           root.metaObject()->className() + ".");
}

template <class T>
T* child(const QObject* root, const std::string& name) {
    if (!root) throw std::logic_error("No widget to look for \"" + name + "\" in.");
    return child<T>(*root, name);
}

template <class T, class Owner>
T* child(const std::unique_ptr<Owner>& root, const std::string& name) {
    return child<T>(root.get(), name);
}

}  // namespace tw::testing
