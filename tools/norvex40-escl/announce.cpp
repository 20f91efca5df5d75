// mDNS announcement through Avahi's client library, on a thread of Avahi's own.
#include "announce.h"

#include <cstdio>

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>
#include <avahi-common/thread-watch.h>

namespace n40::escl {

// Registers the scanner as a _uscan._tcp service with the Avahi daemon and keeps it registered
// while the Announcer lives. Start builds a State and an Avahi client; OnClient calls Publish once
// the daemon is ready, and OnGroup hears whether the name held or must change. Both callbacks
// reach the State through a raw pointer, so it must stay at its address until the destructor has
// stopped the poll thread. Failures go to stderr through Report, and Start hands back an object
// even then.
struct Announcer::State {
    Announcement what;
    std::string name;
    AvahiThreadedPoll* poll = nullptr;
    AvahiClient* client = nullptr;
    AvahiEntryGroup* group = nullptr;
    bool reported = false;  // a failure is told once
};

namespace {

// The first failure wins: reported is never cleared, so a later one stays silent even when its
// cause differs.
void Report(Announcer::State& s, const std::string& message) {
    if (s.reported) return;
    s.reported = true;
    std::fprintf(stderr, "norvex40-escl: %s\n", message.c_str());
}

void Publish(Announcer::State& s, AvahiClient* client);

extern "C" void OnGroup(AvahiEntryGroup* group, AvahiEntryGroupState state, void* data) {
    auto& s = *static_cast<Announcer::State*>(data);
    if (state == AVAHI_ENTRY_GROUP_ESTABLISHED) {
        std::fprintf(stderr, "norvex40-escl: announced as \"%s\" (_uscan._tcp)\n", s.name.c_str());
    } else if (state == AVAHI_ENTRY_GROUP_COLLISION) {
        // Another service has the name: take Avahi's next one ("NAME #2").
        char* other = avahi_alternative_service_name(s.name.c_str());
        s.name = other;
        avahi_free(other);
        Publish(s, avahi_entry_group_get_client(group));
    } else if (state == AVAHI_ENTRY_GROUP_FAILURE) {
        Report(s, std::string("mDNS announcement failed: ") + avahi_strerror(avahi_client_errno(avahi_entry_group_get_client(group))));
    }
}

void Publish(Announcer::State& s, AvahiClient* client) {
    // The group is made once and reused for later names. The client comes as a parameter because
    // Avahi can call OnClient inside avahi_client_new, before s.client is set.
    if (!s.group) s.group = avahi_entry_group_new(client, OnGroup, &s);
    if (!s.group) {
        Report(s, std::string("mDNS announcement failed: ") + avahi_strerror(avahi_client_errno(client)));
        return;
    }
    // Drops what an earlier call added, so that a renamed service replaces the old entry.
    avahi_entry_group_reset(s.group);
    AvahiStringList* txt = nullptr;
    // avahi_string_list_add puts each record at the head, so walking backwards keeps the order:
    // for a=1, b=2 it adds b=2 first and the list reads a=1, b=2.
    for (auto it = s.what.txt.rbegin(); it != s.what.txt.rend(); ++it) txt = avahi_string_list_add(txt, it->c_str());
    const AvahiIfIndex interface = s.what.interfaceIndex < 0 ? AVAHI_IF_UNSPEC : s.what.interfaceIndex;
    int error = avahi_entry_group_add_service_strlst(s.group, interface, AVAHI_PROTO_UNSPEC, static_cast<AvahiPublishFlags>(0),
                                                     s.name.c_str(), "_uscan._tcp", nullptr, nullptr,
                                                     static_cast<std::uint16_t>(s.what.port), txt);
    avahi_string_list_free(txt);
    // The daemon knows of this collision at once; one found later on the network arrives in
    // OnGroup.
    if (error == AVAHI_ERR_COLLISION) {
        char* other = avahi_alternative_service_name(s.name.c_str());
        s.name = other;
        avahi_free(other);
        Publish(s, client);
        return;
    }
    if (error == 0) error = avahi_entry_group_commit(s.group);
    if (error != 0) Report(s, std::string("mDNS announcement failed: ") + avahi_strerror(error));
}

extern "C" void OnClient(AvahiClient* client, AvahiClientState state, void* data) {
    auto& s = *static_cast<Announcer::State*>(data);
    switch (state) {
    case AVAHI_CLIENT_S_RUNNING: Publish(s, client); break;
    case AVAHI_CLIENT_S_COLLISION:
    case AVAHI_CLIENT_S_REGISTERING:
        // The host's own name changes: announce again once it is settled.
        if (s.group) avahi_entry_group_reset(s.group);
        break;
    case AVAHI_CLIENT_FAILURE: Report(s, std::string("the Avahi daemon failed: ") + avahi_strerror(avahi_client_errno(client))); break;
    default: break;
    }
}

}  // namespace

Announcer::Announcer(std::unique_ptr<State> state) : state_(std::move(state)) {}

std::unique_ptr<Announcer> Announcer::Start(const Announcement& what) {
    auto s = std::make_unique<State>();
    s->what = what;
    s->name = what.name;
    s->poll = avahi_threaded_poll_new();
    if (!s->poll) {
        Report(*s, "cannot start the mDNS announcement: serving unannounced");
        return std::unique_ptr<Announcer>(new Announcer(std::move(s)));
    }
    int error = 0;
    // Without AVAHI_CLIENT_NO_FAIL a missing daemon makes this call fail rather than wait for one.
    s->client = avahi_client_new(avahi_threaded_poll_get(s->poll), static_cast<AvahiClientFlags>(0), OnClient, s.get(), &error);
    if (!s->client) {
        Report(*s, std::string(error == AVAHI_ERR_NO_DAEMON ? "no Avahi daemon runs" : avahi_strerror(error)) +
                       ": the scanner is served unannounced (clients must be given its address)");
        return std::unique_ptr<Announcer>(new Announcer(std::move(s)));
    }
    // Started only now, so that s->client is set before the poll thread runs a callback.
    avahi_threaded_poll_start(s->poll);
    return std::unique_ptr<Announcer>(new Announcer(std::move(s)));
}

Announcer::~Announcer() {
    if (!state_ || !state_->poll) return;
    // The thread stops first, since nothing here locks the poll; the client goes before the poll
    // it is attached to.
    avahi_threaded_poll_stop(state_->poll);
    if (state_->client) avahi_client_free(state_->client);  // frees the group too
    avahi_threaded_poll_free(state_->poll);
}

}  // namespace n40::escl
