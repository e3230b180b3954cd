// Every statistics event this program sends, with the names of its own members and values.
#pragma once

namespace events {

// Event names.
constexpr wchar_t kStartDownload[] = L"start_download";
constexpr wchar_t kUserCancel[] = L"user_cancel";
// This event and its "_fail" and "_success" forms are separate from "start_install" below, which
// lacks the "downloader_" start.
constexpr wchar_t kStartInstallClick[] = L"downloader_start_install";
constexpr wchar_t kStartInstallClickFail[] = L"downloader_start_install_fail";
constexpr wchar_t kStartInstallClickSuccess[] = L"downloader_start_install_success";
constexpr wchar_t kDownloadSuccess[] = L"download_success";
constexpr wchar_t kDownloadFail[] = L"download_fail";
constexpr wchar_t kStartInstall[] = L"start_install";
constexpr wchar_t kInstallFail[] = L"downloader_install_fail";
constexpr wchar_t kCompleteInstall[] = L"complete_install";
constexpr wchar_t kCallRuv[] = L"call_ruv";
constexpr wchar_t kJump[] = L"downloader_jump";
constexpr wchar_t kNoVtDisplay[] = L"downloader_no_vt_qx5_display";
constexpr wchar_t kNoVtClickQx5[] = L"downloader_no_vt_qx5_click_qx5";
constexpr wchar_t kNoVtClickQx9[] = L"downloader_no_vt_qx5_click_qx9";
constexpr wchar_t kNoVtClickClose[] = L"downloader_no_vt_qx5_click_close";
constexpr wchar_t kExit[] = L"downloader_exit";

// Members an event adds to its "properties".
constexpr char kExtField[] = "ext_field";
// Member names are narrow because the reporter builds its JSON in UTF-8; event names and values
// are wide and are converted when the batch is built.
constexpr char kCancelReason[] = "cancel_reason";
constexpr char kTiming[] = "timing";
constexpr char kFailureReason[] = "failure_reason";
constexpr char kFailUrl[] = "fail_url";
constexpr char kLinkAddress[] = "link_address";
constexpr char kMotherboardBrand[] = "motherboard_brand";
constexpr char kMotherboardName[] = "motherboard_name";

// "cancel_reason" and "timing" of "user_cancel".
constexpr wchar_t kCancelDownloading[] = L"downloading";
constexpr wchar_t kCancelInstalled[] = L"installed";
constexpr wchar_t kCancelNormal[] = L"normal";
constexpr wchar_t kCancelWinXp[] = L"win_xp";
constexpr wchar_t kCancelWin32[] = L"win_32";
// From here on the values belong to "timing"; those above belong to "cancel_reason".
constexpr wchar_t kTimingDownloading[] = L"DL_ING";
constexpr wchar_t kTimingDone[] = L"DL_DONE";
constexpr wchar_t kTimingNotDownloaded[] = L"UN_DL";

// "failure_reason" values.
constexpr wchar_t kReasonSpaceNotEnough[] = L"space_notEnough";
constexpr wchar_t kReasonPathError[] = L"path_error";
constexpr wchar_t kReasonNoPath[] = L"no_path";
// Ends in an underscore so that a detail can follow: 5 would give "runerror_5". The fixed
// "runerror_" values below begin the same way, so a match on this prefix finds them too.
constexpr wchar_t kReasonRunErrorPrefix[] = L"runerror_";
constexpr wchar_t kReasonRunErrorWaitFailed[] = L"runerror_unknow1";
constexpr wchar_t kReasonRunErrorOther[] = L"runerror_unknow2";
constexpr wchar_t kReasonErrorCodePrefix[] = L"errorcode_";
constexpr wchar_t kReasonRunErrorTimeout[] = L"runerror_timeout";
// Same text as kCancelDownloading, but for another member; changing one must not change the other.
constexpr wchar_t kReasonDownloading[] = L"downloading";

}  // namespace events
