// The conversation calls of the sidebar and the history dialog, to the engine of
// the selected site: the local one through the engine client, a remote one
// through the cloud client at the site's URL.
import { sessionApi } from '../../api/sessionApi';
import { useCompanionStore } from '../../stores/companion';

export function useSiteSessions() {
  const companion = useCompanionStore();
  const remoteUrl = (): string | null => (companion.siteType !== 'local' && companion.remoteUrl ? companion.remoteUrl : null);
  return {
    isRemote: (): boolean => remoteUrl() !== null,
    list(search: string, avatarId?: string) {
      const url = remoteUrl();
      return url ? sessionApi.listRemoteSessions(url, search, avatarId) : sessionApi.listLocalSessions(search, avatarId);
    },
    messages(id: string) {
      const url = remoteUrl();
      return url ? sessionApi.getRemoteMessages(url, id) : sessionApi.getLocalMessages(id);
    },
    rename(id: string, title: string, directory: string) {
      const url = remoteUrl();
      return url ? sessionApi.renameRemoteSessions(id, title, url, directory) : sessionApi.renameLocalSessions(id, title, directory);
    },
    remove(id: string, directory: string) {
      const url = remoteUrl();
      return url ? sessionApi.deleteRemoteSessions(id, url, directory) : sessionApi.deleteLocalSessions(id, directory);
    },
    removeMany(sessionIds: string[]) {
      const url = remoteUrl();
      return url ? sessionApi.batchDeleteRemoteSessions({ sessionIds }, url) : sessionApi.batchDeleteLocalSessions({ sessionIds });
    },
  };
}
