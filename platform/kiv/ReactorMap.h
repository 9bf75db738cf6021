// Keyed reactor maps: an owner's std::map from a key to the reactor it keeps
// for the member of that key in a notifier's keyed collection (a fan per fan
// id, a sensor per input, an LED block per name). The helpers carry the
// shapes every such map repeats: look a member up, add or re-bind one, take
// one out, and bring the whole map in line with the collection.
#pragma once
#include <utility>
#include <vector>

#include "kiv/Reactors.h"

namespace Kiv {

// The reactor under key; null when there is none.
template <class Map>
typename Map::mapped_type reactorAt(Map const& map, typename Map::key_type const& key) {
  auto const it = map.find(key);
  return it == map.end() ? nullptr : it->second;
}

// The reactor under key for notifier. One already bound to notifier is
// returned as it is; one bound to another notifier is re-bound to it and
// keeps everything else. Without one, make() builds the reactor, files it in
// the map and returns it; when make() returns null (the member is refused),
// so does this. A new or re-bound reactor then takes owner's deletion mark.
template <class Map, class N, class Owner, class Make>
typename Map::mapped_type reactorMapIs(Map& map, typename Map::key_type const& key, Ptr<N> const& notifier,
                                       Owner const& owner, Make&& make) {
  typename Map::mapped_type reactor = reactorAt(map, key);
  if (!reactor) {
    reactor = make();
    if (!reactor) return nullptr;
  } else if (reactor->notifierBase() == notifier.ptr()) {
    return reactor;
  } else {
    reactor->notifierIs(notifier);
  }
  reactor->kivDoZombieReactors(owner.kivZombieReactors());
  return reactor;
}

// Takes the reactor at it out of the map and retires it (marked, detached,
// switched off); returns it.
template <class Map, class It>
typename Map::mapped_type reactorMapErase(Map& map, It it) {
  typename Map::mapped_type removed = it->second;
  map.erase(it);
  retireReactor(*removed);
  return removed;
}

// The same by key; null when there is none.
template <class Map>
typename Map::mapped_type reactorMapDel(Map& map, typename Map::key_type const& key) {
  auto const it = map.find(key);
  return it == map.end() ? nullptr : reactorMapErase(map, it);
}

// The one synchronisation step: brings a keyed reactor map in line with a
// keyed collection. put(member) adds or re-binds every member in collection
// order, then del(key) removes every key the collection no longer has.
template <class Members, class Reactors, class Put, class Del>
void synchronizeReactors(Members const& members, Reactors const& reactors, Put&& put, Del&& del) {
  for (auto const& member : members) put(member.second);
  std::vector<typename Reactors::key_type> gone;
  for (auto const& reactor : reactors) {
    if (members.find(reactor.first) == members.end()) gone.push_back(reactor.first);
  }
  for (auto const& key : gone) del(key);
}

}  // namespace Kiv
