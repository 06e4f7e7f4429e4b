// CAttachFiles5Ctrl: the property, method and event tables that the stored
// state and the dispatch table are made of.

#include "attach/attach_ctrl.h"

namespace qv::attach {

namespace {

// QV_ATTACH_PROPERTIES applies the spec macro to each entry of its list, so a property is added in
// that list and not here.
const qv::PropertySpec kProperties[] = {QV_ATTACH_PROPERTIES(QV_CONTROL_PROPERTY_SPEC)};

// Each id belongs to its name for callers that bind by number, so an existing pair must not be
// renumbered. -552 is the standard dispatch id of an about box.
constexpr qv::MemberSpec kMethods[] = {
    {26, "load", true},
    {27, "loadAttachFiles", false},
    {28, "save", true},
    {29, "saveAttachFiles", false},
    {30, "addfile", true},
    {31, "checkStatus", true},
    {32, "localSave", true},
    {33, "localLoad", true},
    {34, "GetAttachFileCount", true},
    {35, "GetAttachFile", true},
    {36, "GetAttachFileName", false},
    {37, "GetAttachFileSize", false},
    {38, "GetVersion", true},
    {39, "fileTypeCheck", true},
    {40, "fileTypeCheck2", true},
    {41, "uploadKestrine", true},
    {42, "uploadKestrine2", true},
    {-552, "AboutBox", true},
};

constexpr qv::MemberSpec kEvents[] = {
    {1, "errorEvent", true},
    {2, "addFromDocument", true},
    {3, "sendMailURL", true},
};

// Has static storage, so the pointer that controlInterface hands out stays valid for every control
// instance.
const qv::ControlInterface kInterface{"1.0", kProperties, kMethods, kEvents};

}  // namespace

const qv::ControlInterface* CAttachFiles5Ctrl::controlInterface() const { return &kInterface; }

}  // namespace qv::attach
