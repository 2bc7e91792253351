// The installation and the kit loader over the scripted file layer, every
// member instantiated: an operation they make that the scripted layer does
// not declare fails the build here, even on a path no test takes.
#include "InstallTestSupport.h"
#include "install/FileInstallerImpl.h"
#include "install/InstallProcessDataImpl.h"
#include "install/InstallThreadImpl.h"
#include "install/TargetTree.h"
#include "install/Transaction.h"
#include "kit/InstallData.h"
#include "kit/LZCompressor.h"

template class kit::InstallData<kit::LZCompressor, installtest::ScriptedFileSystem>;
template class install::TargetTree<installtest::ScriptedFileSystem>;
template class install::DirectoryLock<installtest::ScriptedFileSystem>;
template class install::Staging<installtest::ScriptedFileSystem>;
template class install::BasicInstallProcessData<installtest::ScriptedFileSystem>;
template class install::FileInstaller<installtest::ScriptedFileSystem>;
template class install::BasicInstallThread<installtest::ScriptedFileSystem>;
