#include "updater/update_install.h"

#include <memory>
#include <optional>
#include <utility>

#include "platform/async/runtime.h"
#include "updater/app_updater.h"
#include "updater/update_progress.h"

namespace vorn::updater {
namespace {

using updater::AvailableUpdate;
using updater::Updater;

// Downloads, verifies and starts the installer of `offered`, then restarts the program.
void install(webshell::AppHandle app, std::shared_ptr<const Updater> updater,
             std::shared_ptr<const AvailableUpdate> offered, InstallAnswer answer) {
    updater::ChunkCallback on_chunk = ReportUpdateChunk{webshell::clone_app_handle(app)};
    updater::DownloadedCallback on_downloaded =
        ReportUpdateDownloaded{webshell::clone_app_handle(app)};
    async::run_blocking_task(
        [updater, offered, on_chunk = std::move(on_chunk),
         on_downloaded = std::move(on_downloaded)] {
            return updater::updater_download_and_install(*updater, *offered, on_chunk,
                                                         on_downloaded);
        },
        [app, answer = std::move(answer)](Result<void> installed) {
            if (!installed) {
                answer(fail("Pembaruan gagal dipasang: " + installed.error()));
                return;
            }
            // Comes back only when the new version cannot be started in place of this one.
            if (auto restarted = webshell::restart_app(app); !restarted) {
                answer(
                    fail("Pembaruan gagal dipasang: versi baru sudah terpasang, tetapi program "
                         "tidak dapat dimulai ulang: " +
                         restarted.error()));
            }
        });
}

}  // namespace

void desktop_install_update(webshell::AppHandle app, std::string expected_version,
                            InstallAnswer answer) {
    auto built = updater::build_updater(app);
    if (!built) {
        answer(fail("Pemasang pembaruan tidak dapat dimulai: " + built.error()));
        return;
    }
    auto updater = std::make_shared<const Updater>(std::move(*built));
    async::run_blocking_task(
        [updater] { return updater::updater_check(*updater); },
        [app, updater, expected = std::move(expected_version),
         answer = std::move(answer)](Result<std::optional<AvailableUpdate>> checked) mutable {
            if (!checked) {
                answer(fail("Pembaruan belum dapat diperiksa: " + checked.error()));
                return;
            }
            if (!*checked) {
                answer(
                    fail("Pembaruan tidak lagi tersedia. Versi aplikasi mungkin sudah terbaru."));
                return;
            }
            auto offered = std::make_shared<const AvailableUpdate>(std::move(**checked));
            if (offered->version != expected) {
                answer(fail("Versi terbaru berubah menjadi " + offered->version +
                            ". Periksa pembaruan kembali."));
                return;
            }
            install(std::move(app), std::move(updater), std::move(offered), std::move(answer));
        });
}

}  // namespace vorn::updater
