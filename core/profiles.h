#pragma once
// Ready-made detection profiles: named sets of categories per kind of document.

#include "core/models.h"

#include <QString>
#include <set>
#include <vector>

namespace core {

struct Profile {
    QString key;
    QString name;
    QString description;
    std::set<Category> categories;
};

// The seven profiles in selector order; "standard" is at position 1.
extern const std::vector<Profile> PROFILES;

// The profile with exactly this key; "standard" for any other key.
const Profile& get_profile(const QString& key);

}  // namespace core
