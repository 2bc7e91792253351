// The production instantiations, compiled once for every program.
#include "fs/FileSystem.h"
#include "install/FileInstallerImpl.h"
#include "install/InstallProcessDataImpl.h"
#include "install/InstallThreadImpl.h"

namespace install {

template class BasicInstallProcessData<files::FileSystem>;
template class FileInstaller<files::FileSystem>;
template class BasicInstallThread<files::FileSystem>;

}  // namespace install
