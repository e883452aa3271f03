// Who may use a file, on Windows: the judgement behind
// platform/private_file.h's "private", and the security a private file is
// created with (platform/file_replace.h). Windows side only.
//
// "Private" is judged on the file's DACL, as the system gives it: no ACE
// may allow reading, writing, running or changing the permissions of the
// file to anyone but its owner, the current user, SYSTEM, Administrators
// (who, like Linux's root, may take any file anyway) and OWNER RIGHTS. A
// missing DACL (everyone allowed everything) or an allowing ACE of a kind
// this does not read (object, callback) counts as open. Deny ACEs are not
// weighed: an ACE that allows others is refused even when a deny before it
// would win, so the judgement errs on the side of refusing.
//
// Any thread; no state.
#pragma once

#include <windows.h>

#include <vector>

namespace audiolink {

// The current process's user, as a SID in the buffer; false when the
// system does not say (GetLastError tells).
bool CurrentUserSid(std::vector<unsigned char>* sid);

// Whether the DACL of the open file (the handle has READ_CONTROL) lets
// only those above use it. False with *code set when it cannot be read;
// otherwise true, *open telling.
bool JudgeFileDacl(HANDLE file, bool* open, DWORD* code);

// A security descriptor that allows the current user everything and
// nobody else anything, not taking its folder's inherited ACEs; its parts
// live in this value.
class PrivateSecurity {
 public:
  PrivateSecurity() = default;
  PrivateSecurity(const PrivateSecurity&) = delete;  // it points into itself
  PrivateSecurity& operator=(const PrivateSecurity&) = delete;
  // False when the current user cannot be told (GetLastError tells).
  bool Make();
  SECURITY_ATTRIBUTES* attributes() { return &attributes_; }

 private:
  std::vector<unsigned char> user_;
  std::vector<unsigned char> acl_;
  SECURITY_DESCRIPTOR descriptor_{};
  SECURITY_ATTRIBUTES attributes_{};
};

}  // namespace audiolink
