#pragma once
// A one-line summary of a payload's fields, so that a table row can state what a reader must
// have filled: "Version softwareName=Psi os=-". Only fields that are set appear, except where
// "absent" is itself the point (written as "-"). Nested values are in braces, lists in
// brackets, texts in double quotes when they are empty.

#include "sorvo/stanza/stanza.h"

#include <QString>

QString describePayload(const sorvo::Stanza &payload);
