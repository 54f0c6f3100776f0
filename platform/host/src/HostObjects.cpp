// Host objects: class descriptors, dictionaries, the system registry with its dynamic linker,
// command stack and service dictionary.
#include <map>
#include <memory>

#include "HostState.h"

using vnhost::detail::state;

// Only the pointer to the name is kept, so the text must outlive the descriptor; the descriptors
// below pass literals.
VnRxClass::VnRxClass(const WCHAR* name, const VnRxClass* parent) : m_name(name), m_parent(parent) {}
const WCHAR* VnRxClass::name() const
{
    return m_name;
}
const VnRxClass* VnRxClass::myParent() const
{
    return m_parent;
}
// Walks from this class up to the root, comparing addresses and not names. A class counts as
// derived from itself, and a null argument gives false.
bool VnRxClass::isDerivedFrom(const VnRxClass* other) const
{
    for (const VnRxClass* c = this; c; c = c->m_parent)
        if (c == other)
            return true;
    return false;
}

VnRxObject::~VnRxObject() = default;
const VnRxClass* VnRxObject::isA() const
{
    return desc();
}
// The local static gives one descriptor with a fixed address, which isDerivedFrom depends on.
// Derived classes call their parent's desc() while building their own, so the parent always exists
// first.
const VnRxClass* VnRxObject::desc()
{
    static const VnRxClass c(u"VnRxObject", nullptr);
    return &c;
}

// Created by the first atPut; until then a null m_impl stands for an empty dictionary.
struct VnRxDictionary::Impl {
    std::map<std::u16string, VnRxObject*> entries;
};

// The dictionary owns what it still holds. Objects handed back by atPut or remove are no longer in
// it and belong to the caller.
VnRxDictionary::~VnRxDictionary()
{
    if (!m_impl)
        return;
    for (auto& [key, object] : m_impl->entries)
        delete object;
    delete m_impl;
}
const VnRxClass* VnRxDictionary::isA() const
{
    return desc();
}
const VnRxClass* VnRxDictionary::desc()
{
    static const VnRxClass c(u"VnRxDictionary", VnRxObject::desc());
    return &c;
}
// Keys are matched exactly, case included. The object stays owned by the dictionary, so the caller
// must not delete it.
VnRxObject* VnRxDictionary::at(const WCHAR* key) const
{
    if (!key || !m_impl)
        return nullptr;
    auto it = m_impl->entries.find(key);
    return it == m_impl->entries.end() ? nullptr : it->second;
}
VnRxObject* VnRxDictionary::atPut(const WCHAR* key, VnRxObject* object)
{
    if (!key)
        return nullptr;
    if (!m_impl)
        m_impl = new Impl;
    // A new key gets a null slot here, so previous is null unless something is replaced. The
    // replaced object is returned undeleted, and the caller has to dispose of it.
    VnRxObject*& slot = m_impl->entries[key];
    VnRxObject* previous = slot;
    slot = object;
    return previous;
}
// Hands the object over without deleting it; null means that the key was not there.
VnRxObject* VnRxDictionary::remove(const WCHAR* key)
{
    if (!key || !m_impl)
        return nullptr;
    auto it = m_impl->entries.find(key);
    if (it == m_impl->entries.end())
        return nullptr;
    VnRxObject* object = it->second;
    m_impl->entries.erase(it);
    return object;
}
// Tests for the key alone, so an entry holding a null object counts as present although at()
// returns null for it.
bool VnRxDictionary::has(const WCHAR* key) const
{
    return key && m_impl && m_impl->entries.count(key) != 0;
}

const VnRxClass* VnRxDynamicLinker::isA() const
{
    return desc();
}
const VnRxClass* VnRxDynamicLinker::desc()
{
    static const VnRxClass c(u"VnRxDynamicLinker", VnRxObject::desc());
    return &c;
}
// Only the fact of the call is recorded, in call order, for DynamicLinkerCalls; the argument is
// ignored.
bool VnRxDynamicLinker::registerApplication(void*)
{
    state().dynamicLinkerCalls.push_back(u"registerApplication");
    return true;
}
bool VnRxDynamicLinker::registerApplicationUi(void*)
{
    state().dynamicLinkerCalls.push_back(u"registerApplicationUi");
    return true;
}

const VnRxClass* VnEdCommandStack::isA() const
{
    return desc();
}
const VnRxClass* VnEdCommandStack::desc()
{
    static const VnRxClass c(u"VnEdCommandStack", VnRxObject::desc());
    return &c;
}
// The base stack accepts nothing and answers 1, its failure code; HostCommandStack overrides it
// with a working one.
int VnEdCommandStack::addCommand(const WCHAR*, const WCHAR*, const WCHAR*, int32_t, VnRxFunctionPtr, void*, int,
                                 HINSTANCE, void** commandOut)
{
    if (commandOut)
        *commandOut = nullptr;
    return 1;
}
int VnEdCommandStack::removeGroup(const WCHAR*)
{
    return 1;
}

namespace {

// The function is kept apart from info so that CommandByName can hand out a plain copy of the
// description.
struct Command {
    vnhost::CommandInfo info;
    VnRxFunctionPtr function = nullptr;
};

// The host's own command stack: commands in the order they were added.
class HostCommandStack : public VnEdCommandStack {
public:
    // Pointers returned by find lead into this vector and hold only until a command is added or
    // removed.
    std::vector<Command> commands;

    int addCommand(const WCHAR* groupName, const WCHAR* globalName, const WCHAR* localName, int32_t flags,
                   VnRxFunctionPtr function, void*, int fcode, HINSTANCE, void** commandOut) override
    {
        // Callers get null here even on success; the result code is what tells them whether the
        // command was added: 0 for yes, 1 for a missing group, global name or function, 2 for a
        // name in use.
        if (commandOut)
            *commandOut = nullptr;
        if (!groupName || !globalName || !function)
            return 1;
        // Global names are unique across groups and regardless of case: once "DRAW" exists, "draw"
        // is refused in another group too.
        if (find(globalName))
            return 2;  // duplicate global name
        Command c;
        c.info.group = groupName;
        c.info.globalName = globalName;
        c.info.localName = localName ? localName : u"";
        c.info.flags = flags;
        c.info.fcode = fcode;
        c.function = function;
        commands.push_back(std::move(c));
        return 0;
    }
    int removeGroup(const WCHAR* groupName) override
    {
        if (!groupName)
            return 1;
        auto before = commands.size();
        // Group names, unlike command names, must match in case. With five commands, two of them
        // in the group, three remain and the answer is 0; an unchanged size means no such group
        // and gives 1.
        std::erase_if(commands, [&](const Command& c) { return c.info.group == groupName; });
        return commands.size() == before ? 1 : 0;
    }
    const Command* find(const std::u16string& globalName) const
    {
        for (const Command& c : commands)
            if (vnhost::detail::EqualsNoCase(c.info.globalName, globalName))
                return &c;
        return nullptr;
    }
};

class HostService : public VnRxObject {};

// The dictionary owns all three objects. commands and services are typed shortcuts to two of them,
// valid as long as their entries stay in it.
struct Registry {
    VnRxDictionary dictionary;
    HostCommandStack* commands = nullptr;
    VnRxDictionary* services = nullptr;
    Registry()
    {
        dictionary.atPut(u"DynamicLinker", new VnRxDynamicLinker);
        commands = new HostCommandStack;
        dictionary.atPut(u"VORN_REGISTERED_COMMANDS", commands);
        services = new VnRxDictionary;
        dictionary.atPut(u"ServiceDictionary", services);
    }
};

// Built on first use. The unique_ptr itself is returned by reference so that ResetHostObjects can
// swap in a new registry.
std::unique_ptr<Registry>& registry()
{
    static std::unique_ptr<Registry> r;
    if (!r)
        r = std::make_unique<Registry>();
    return r;
}

}  // namespace

namespace vnhost::detail {

VnEdCommandStack* CommandStack()
{
    return registry()->commands;
}
VnRxDictionary* ServiceDictionary()
{
    return registry()->services;
}
// Destroys the old registry with its commands and services, so pointers obtained earlier from
// vnrxSysRegistry, CommandStack or ServiceDictionary must be fetched again.
void ResetHostObjects()
{
    registry() = std::make_unique<Registry>();
}

// function is left unchanged when the name is unknown.
bool CommandFunction(const std::u16string& globalName, VnRxFunctionPtr& function)
{
    const Command* c = registry()->commands->find(globalName);
    if (!c)
        return false;
    function = c->function;
    return true;
}

std::optional<CommandInfo> CommandByName(const std::u16string& globalName)
{
    const Command* c = registry()->commands->find(globalName);
    if (!c)
        return std::nullopt;
    return c->info;
}

}  // namespace vnhost::detail

extern "C" {

VnRxDictionary* vnrxSysRegistry()
{
    return &registry()->dictionary;
}

bool vnrxServiceIsRegistered(const WCHAR* serviceName)
{
    return serviceName && registry()->services->has(serviceName);
}

VnRxObject* vnrxRegisterService(const WCHAR* serviceName)
{
    if (!serviceName)
        return nullptr;
    auto* service = new HostService;
    // Registering a name again replaces its object and deletes the earlier one, so a pointer from
    // the first call ends here. For a new name atPut returns null, and the delete does nothing.
    delete registry()->services->atPut(serviceName, service);
    ++state().serviceRegistrations[serviceName];
    return service;
}

}  // extern "C"
