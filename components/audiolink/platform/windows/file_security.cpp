/*
 * Decides who may use a file and builds the security for a file only its creator may use.
 * CurrentUserSid feeds both paths: JudgeFileDacl reads a handle's owner and DACL and asks
 * AllowsOthers of each ACE in turn, which counts the current user, the owner and three well-known
 * SIDs as allowed. PrivateSecurity::Make puts that SID in a one-ACE, inheritance-protected DACL
 * and wraps it in SECURITY_ATTRIBUTES for CreateFileW.
 */
#include "platform/windows/file_security.h"

#include <aclapi.h>

namespace audiolink {
namespace {

// What others may not be allowed: the data, running it, its permissions.
constexpr DWORD kUse = FILE_READ_DATA | FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_EXECUTE |
                       WRITE_DAC | WRITE_OWNER | GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE |
                       GENERIC_ALL;

bool IsWellKnown(PSID sid, WELL_KNOWN_SID_TYPE type) {
  // The buffer fits the largest SID; if the well-known SID cannot be built, the answer is simply
  // no match.
  DWORD buffer[SECURITY_MAX_SID_SIZE / sizeof(DWORD) + 1];
  DWORD size = sizeof buffer;
  return CreateWellKnownSid(type, nullptr, buffer, &size) && EqualSid(sid, buffer);
}

bool MayUse(PSID sid, PSID owner, PSID user) {
  return (owner != nullptr && EqualSid(sid, owner)) || EqualSid(sid, user) ||
         IsWellKnown(sid, WinLocalSystemSid) || IsWellKnown(sid, WinBuiltinAdministratorsSid) ||
         IsWellKnown(sid, WinCreatorOwnerRightsSid);
}

// Whether one ACE lets others than those above use the file.
bool AllowsOthers(const void* ace, PSID owner, PSID user) {
  const auto* header = static_cast<const ACE_HEADER*>(ace);
  if ((header->AceFlags & INHERIT_ONLY_ACE) != 0) return false;  // for what the folder makes
  switch (header->AceType) {
    case ACCESS_ALLOWED_ACE_TYPE:
      break;
    case ACCESS_ALLOWED_COMPOUND_ACE_TYPE:
    case ACCESS_ALLOWED_OBJECT_ACE_TYPE:
    case ACCESS_ALLOWED_CALLBACK_ACE_TYPE:
    case ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE:
      return true;  // allows someone, on terms not read here
    default:
      return false;  // denies, audits, labels
  }
  // Only plain allow ACEs reach here; one granting none of kUse, such as only READ_CONTROL or
  // SYNCHRONIZE, lets nobody at the data or permissions.
  const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
  if ((allowed->Mask & kUse) == 0) return false;
  PSID sid = const_cast<DWORD*>(&allowed->SidStart);
  return !MayUse(sid, owner, user);
}

}  // namespace

bool CurrentUserSid(std::vector<unsigned char>* sid) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  DWORD size = 0;
  // This first call only asks for the size and fails by design; a size still zero means the query
  // itself failed.
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  // DWORDs, for the TOKEN_USER's alignment.
  std::vector<DWORD> info(size / sizeof(DWORD) + 1);
  const BOOL got =
      size != 0 && GetTokenInformation(token, TokenUser, info.data(),
                                       static_cast<DWORD>(info.size() * sizeof(DWORD)), &size);
  // Saved before CloseHandle can overwrite it, and restored so the caller's GetLastError tells the
  // token query's failure.
  const DWORD error = GetLastError();
  CloseHandle(token);
  if (!got) {
    SetLastError(error);
    return false;
  }
  const PSID user = reinterpret_cast<TOKEN_USER*>(info.data())->User.Sid;
  const auto* bytes = static_cast<const unsigned char*>(user);
  // Copied out because info, which holds the SID, is freed on return.
  sid->assign(bytes, bytes + GetLengthSid(user));
  return true;
}

bool JudgeFileDacl(HANDLE file, bool* open, DWORD* code) {
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD error =
      GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                      &owner, nullptr, &dacl, nullptr, &descriptor);
  if (error != ERROR_SUCCESS) {
    *code = error;
    return false;
  }
  std::vector<unsigned char> user;
  if (!CurrentUserSid(&user)) {
    *code = GetLastError();
    LocalFree(descriptor);
    return false;
  }
  // No DACL at all: everyone may do everything.
  *open = dacl == nullptr;
  // Stops at the first ACE that allows others; an ACE GetAce cannot read also counts as open.
  for (DWORD i = 0; dacl != nullptr && !*open && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    *open = !GetAce(dacl, i, &ace) || AllowsOthers(ace, owner, user.data());
  }
  LocalFree(descriptor);
  return true;
}

bool PrivateSecurity::Make() {
  if (!CurrentUserSid(&user_)) return false;
  // An ACL header plus one allow ACE whose trailing SidStart DWORD is replaced by the SID itself;
  // the buffer gets one DWORD of slack.
  const DWORD size = static_cast<DWORD>(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) +
                                        GetLengthSid(user_.data()));
  acl_.assign(size + sizeof(DWORD), 0);
  // The vector's storage is aligned for any type, as an ACL needs.
  const PACL acl = reinterpret_cast<PACL>(acl_.data());
  // SE_DACL_PROTECTED keeps the folder's inheritable ACEs from being added to the new file's DACL.
  if (!InitializeAcl(acl, size, ACL_REVISION) ||
      !AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, user_.data()) ||
      !InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) ||
      !SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE) ||
      !SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
    return false;
  }
  // The attributes point at descriptor_, which points into acl_, so the object must stay where
  // Make was called.
  attributes_.nLength = sizeof attributes_;
  attributes_.lpSecurityDescriptor = &descriptor_;
  attributes_.bInheritHandle = FALSE;
  return true;
}

}  // namespace audiolink
