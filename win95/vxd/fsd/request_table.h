// The front end's handlers in the dispatcher's index table.
#pragma once

// Installs open, read, write, seek, close, commit, file times, find, search,
// attributes, rename, mount and the volume requests. The refused requests keep the dispatcher's
// built-in answers.
void InstallRequestHandlers();
