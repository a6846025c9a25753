#include "station/CStationRoster.h"

namespace lcstation {

std::shared_ptr<const CStationRoster::Workers> CStationRoster::Snapshot() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_workers;
}

std::shared_ptr<CStationWorker> CStationRoster::Find(const std::string& name) const {
    const std::shared_ptr<const Workers> workers = Snapshot();
    for (const std::shared_ptr<CStationWorker>& worker : *workers)
        if (worker->Name() == name)
            return worker;
    return nullptr;
}

void CStationRoster::Set(Workers workers) {
    auto list = std::make_shared<const Workers>(std::move(workers));
    std::lock_guard<std::mutex> lock(m_mutex);
    m_workers.swap(list);
    // The old list goes when the last snapshot of it does (here, outside the lock, at the latest).
}

} // namespace lcstation
