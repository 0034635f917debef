#!/usr/bin/env bash
# Builds the tests of the code that shares state between threads under
# ThreadSanitizer and runs them.
# Usage: scripts/test-tsan.sh [build-folder] [build|run|all]
# "build" only builds the programs, "run" only runs those built, "all"
# (the default) does both. An entry is a test program, optionally with
# ":<gtest filter>".
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-tsan}
step=${2:-all}
case "$step" in
  build | run | all) ;;
  *) echo "test-tsan: unknown step '$step' (build, run or all)" >&2; exit 2 ;;
esac
tests=(
  common_timestamp_test
  common_child_process_test
  common_external_test:*Whatever*
  counters_action_test
  counters_on_off_commands_test
  counters_provider_status_test
  counters_plugin_manager_commands_test
  counters_plugin_runner_test
  counters_plugin_runner_registry_test
  context_runtime_configuration_test
  context_feed_threads_test
  context_peer_link_test
  context_ipc_command_channel_test
  context_ipc_provider_client_test
  context_command_handlers_test
  context_clock_api_test
  context_ipc_provider_manager_test:*Foreign*
  transport_ucp_page_registry_test
  transport_communicator_tcp_test:*FeedThread*
  transport_ud_test:*Interrupt*
  http_cancellation_monitor_test
  fabprobe_port_cache_threads_test
  fabprobe_transfer_threads_test
  fabprobe_aggregated_threads_test
  fabprobe_data_plugin_threads_test
  fabprobe_sampling_test
  fabprobe_switch_managed_test
  fabprobe_verdicts_test
  http_session_manager_test
  serializers_prometheus_threads_test
  serializers_csv_json_threads_test
  metadata_metadata_threads_test
  sets_counter_set_storage_threads_test
  metrics_metrics_threads_test
  prometheus_data_block_index_test:*OneWriterThreeReaders*
  prometheus_periodic_task_test
  prometheus_source_test:*ClearedWhileDecoding*
  prometheus_exporter_scrape_test:*Race*
  tarnel_outbound_worker_test
  tarnel_tarnel_plugin_test:*Worker*
  tarnel_tarnel_pages_test
  prometheus_streamed_handler_test:*BackPressure*:*PayloadLimit*
  prometheus_exporter_collections_test:*SeveralWorkers*
  exporters_exporter_status_test:*OtherThreads*
  prometheus_exporter_endpoint_test:*SamplingManager*
  prometheus_exporter_key_value_test:*Concurrent*:*OverLoopback*
  prometheus_exporter_management_test:*FoundByName*:*OverLoopback*
  prometheus_on_demand_sampling_manager_test
  prometheus_sampling_manager_slot_test
  prometheus_exporter_on_demand_test:*Detach*:*Async*:*Sync*
  adhoc_ad_hoc_threads_test
  adhoc_ad_hoc_context_test
  adhoc_ad_hoc_runner_files_test
  pagora_side_files_test:*TwoThreads*
  pagora_exporter_side_files_test:-*ReceiverFixture*
  pagora_pagora_exporter_test
  pagora_pagora_plugin_test:*Workers*:*Endpoint*
  # Loading a second copy of the library with dlopen is not for this run.
  "http_http_api_test:-*CppLinkage*"
  fabprobe_direct_csv_end_to_end_test
  "fabprobe_dt_memory_pool_test:*Concurrent*"
  fabprobe_dt_defragmenter_test
  fabprobe_dt_receiver_test
  fabprobe_dt_ud_receiver_test
  "fabprobe_corrid_plugin_test:*WhileTheHostSweeps*"
  "fabprobe_tessel_am_test:*Worker*"
  "fabprobe_csv_plugin_test:*Shipped*"
  fabprobe_direct_csv_xcset_threads_test
  fabprobe_direct_csv_xcset_end_to_end_test
  "fabprobe_qvn_handoff_test:*WhileTheCollectionPublishes*"
  "fabprobe_fabric_tracker_test:*Loop*"
  "fabprobe_qvn_collection_test:*Transferring*"
  fabprobe_qvn_curl_test
  "fabprobe_qvn_power_test:*WhileAPassRuns*"
  "fabprobe_direct_csv_fset_plan_test:*ConcurrentFirstUse*"
  fabprobe_direct_csv_fset_threads_test
  fabprobe_direct_csv_fset_end_to_end_test
  fabprobe_http_client_test
  "fabprobe_env_test:*AtOnce*"
)
if [[ "$step" != run ]]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DSANITIZE=thread >/dev/null
  cmake --build "$build" -j "$(nproc)" --target "${tests[@]%%:*}"
fi
if [[ "$step" == build ]]; then exit 0; fi
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/scripts/tsan-suppressions.txt"
# UCX's memory hooks (libucm) and the sanitizer's interceptors do not mix.
export UCX_MEM_EVENTS=no
# The programs run side by side, one a core (TSAN_JOBS to change), each
# stopped after TSAN_TIMEOUT seconds (300, as ctest's limit); each writes a
# log of its own, shown whole at the end when it failed. The CSV plug-in's
# shipped-table test reads back a file that its plug-in thread writes
# without pause, so it runs alone once the others are done.
alone=" fabprobe_csv_plugin_test:*Shipped* "
# shellcheck source=lib/programs.sh
source scripts/lib/programs.sh
programs_label=tsan
programs_logs="$build/tsan-logs"
programs_timeout=${TSAN_TIMEOUT:-300}
rm -rf "$programs_logs"
mkdir -p "$programs_logs"
run() {
  local i=$1 entry=$2 t filter="*" folder
  t=${entry%%:*}
  [[ "$entry" == *:* ]] && filter=${entry#*:}
  folder=${t%%_*}
  programs_run "$i" "$t" "$build/tests/$folder" "./$t" "--gtest_filter=$filter"
}
side=()
last=()
for i in "${!tests[@]}"; do
  if [[ "$alone" == *" ${tests[$i]} "* ]]; then last+=("$i"); else side+=("$i"); fi
done
slots=${TSAN_JOBS:-$(nproc)}
for i in "${side[@]}"; do
  programs_wait_slot "$slots"
  run "$i" "${tests[$i]}" &
done
wait
for i in "${last[@]}"; do
  run "$i" "${tests[$i]}"
done
programs_report "${#tests[@]}"
