// Named resources loaded at most once per name by a manager that hands out
// shared references, substitutes its default resource for anything that
// cannot be loaded, and can defer loading to the end of a registration pass.
// Main thread only.
#pragma once

#include <memory>
#include <string>
#include <typeinfo>
#include <unordered_map>
#include <utility>

#include "engine/core/Errors.h"

namespace Resource {

class Resource {
public:
    explicit Resource(std::string name) : name_(std::move(name)) {}
    virtual ~Resource() = default;
    Resource(const Resource&) = delete;
    Resource& operator=(const Resource&) = delete;

    // Asked before the resource is loaded or kept; false gives the default.
    virtual bool CanLoad() { return true; }
    virtual bool Load() = 0;
    virtual void Unload() = 0;

    // The name it was asked for, compared byte for byte.
    const std::string& GetName() const { return name_; }
    bool IsLoaded() const { return loaded_; }
    bool IsFailed() const { return failed_; }
    bool IsUsed() const { return used_; }

private:
    template <typename T> friend class Manager;
    std::string name_;
    bool loaded_ = false;
    bool failed_ = false;
    bool used_ = true;
};

template <typename T> class Manager {
public:
    using Map = std::unordered_map<std::string, std::shared_ptr<T>>;

    // Loads the default resource at once; without it the program cannot go
    // on, so its failure is fatal.
    explicit Manager(const std::string& defaultName) {
        defaultResource_ = Get(defaultName);
        if (!defaultResource_) Sys::FatalError("Couldn't load the default resource for %s\n", typeid(T).name());
    }
    Manager(const Manager&) = delete;
    Manager& operator=(const Manager&) = delete;

    // The resource of that name, loaded unless a registration pass is open;
    // the default one when it cannot be loaded (null only while the default
    // itself is being loaded).
    std::shared_ptr<T> Get(const std::string& name) {
        auto it = resources_.find(name);
        if (it != resources_.end()) {
            it->second->used_ = true;
            return it->second;
        }
        auto resource = std::make_shared<T>(name);
        if (!resource->CanLoad()) return defaultResource_;
        if (!inRegistration_) {
            resource->loaded_ = resource->Load();
            if (!resource->loaded_) {
                resource->failed_ = true;
                return defaultResource_;
            }
        }
        resources_.emplace(name, resource);
        return resource;
    }

    // Opens a pass: every resource counts as unused until asked for again.
    void BeginRegistration() {
        for (auto& entry : resources_) entry.second->used_ = false;
        inRegistration_ = true;
    }

    // Drops the unused resources no one else holds, then loads what the pass
    // asked for; those that fail leave the map.
    void EndRegistration() {
        for (auto it = resources_.begin(); it != resources_.end();) {
            if (!it->second->used_ && it->second.use_count() == 1) {
                it->second->Unload();
                it = resources_.erase(it);
            } else {
                ++it;
            }
        }
        for (auto it = resources_.begin(); it != resources_.end();) {
            T& resource = *it->second;
            if (!resource.loaded_) {
                resource.loaded_ = resource.Load();
                if (!resource.loaded_) {
                    resource.failed_ = true;
                    resource.Unload();
                    it = resources_.erase(it);
                    continue;
                }
            }
            ++it;
        }
        inRegistration_ = false;
    }

    // Takes a resource made before this manager (one kept across an audio
    // restart) under its name, loaded or failed as `loaded` says; a failed
    // one stays out of the map.
    void Adopt(const std::shared_ptr<T>& resource, bool loaded) {
        resource->loaded_ = loaded;
        resource->failed_ = !loaded;
        resource->used_ = true;
        if (loaded) resources_[resource->GetName()] = resource;
    }

    bool InRegistration() const { return inRegistration_; }
    const std::shared_ptr<T>& GetDefaultResource() const { return defaultResource_; }
    const Map& GetResources() const { return resources_; }

private:
    bool inRegistration_ = false;
    std::shared_ptr<T> defaultResource_;
    Map resources_;
};

} // namespace Resource
