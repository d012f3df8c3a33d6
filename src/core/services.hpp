// Services: the managed services, registered once by type and looked up by type from any thread.
#pragma once

#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

namespace velmora {

class Services {
public:
    template <class T>
    void put(std::shared_ptr<T> service) {
        std::lock_guard lock(mutex_);
        map_[std::type_index(typeid(T))] = std::move(service);
    }

    // The registered service, or nullptr when none of that type is registered.
    template <class T>
    std::shared_ptr<T> find() const {
        std::lock_guard lock(mutex_);
        auto it = map_.find(std::type_index(typeid(T)));
        return it == map_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
    }

private:
    mutable std::mutex mutex_;
    std::unordered_map<std::type_index, std::shared_ptr<void>> map_;
};

}  // namespace velmora
