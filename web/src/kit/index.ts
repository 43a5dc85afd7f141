// The Vexlo component kit: components under the prefix "E", its directives,
// the $VEXLO configuration and the $Message and $Modal services.
import { defineAsyncComponent, type App, type Component } from 'vue';
import { kitConfig, VEXLO_VERSION } from './config';
import { directives } from './directives';
import { useLocale } from './locale';
import { $Message } from './message';
import { $Modal, setModalAppContext } from './modal';
import { closeAllPopups } from './popup';
import Alert from './components/Alert.vue';
import Button from './components/Button.vue';
import Checkbox from './components/Checkbox.vue';
import Divider from './components/Divider.vue';
import Dropdown from './components/Dropdown.vue';
import DropdownItem from './components/DropdownItem.vue';
import DropdownMenu from './components/DropdownMenu.vue';
import Form from './components/Form.vue';
import FormItem from './components/FormItem.vue';
import Icon from './components/Icon.vue';
import Input from './components/Input.vue';
import LazyLoading from './components/LazyLoading.vue';
import Modal from './components/Modal.vue';
import Option from './components/Option.vue';
import Page from './components/Page.vue';
import Popconfirm from './components/Popconfirm.vue';
import Progress from './components/Progress.vue';
import Radio from './components/Radio.vue';
import RadioGroup from './components/RadioGroup.vue';
import Select from './components/Select.vue';
import Spin from './components/Spin.vue';
import Switch from './components/Switch.vue';
import TabPane from './components/TabPane.vue';
import Tabs from './components/Tabs.vue';
import Tag from './components/Tag.vue';
import Tooltip from './components/Tooltip.vue';
import './styles.css';

export { $Message, $Modal, closeAllPopups, kitConfig, VEXLO_VERSION, useLocale };
export { useHoverTip } from './hoverTip';
export type { MessageOptions, MessageType } from './message';
export type { ConfirmOptions } from './modal';
export type { TreeNode } from './components/treeModel';
export type { FormHandle } from './components/formContext';

/** Components whose code loads with the first page that uses them. */
const heavy: Record<string, () => Promise<{ default: Component }>> = {
  ETable: () => import('./components/Table.vue'),
  EDatePicker: () => import('./components/DatePicker.vue'),
  ETimePicker: () => import('./components/TimePicker.vue'),
  ETree: () => import('./components/Tree.vue'),
  EUpload: () => import('./components/Upload.vue'),
};

const components: Record<string, Component> = {
  EAlert: Alert,
  EButton: Button,
  ECheckbox: Checkbox,
  EDivider: Divider,
  EDropdown: Dropdown,
  EDropdownItem: DropdownItem,
  EDropdownMenu: DropdownMenu,
  EForm: Form,
  EFormItem: FormItem,
  EIcon: Icon,
  EInput: Input,
  EModal: Modal,
  EOption: Option,
  EPage: Page,
  EPopconfirm: Popconfirm,
  EProgress: Progress,
  ERadio: Radio,
  ERadioGroup: RadioGroup,
  ESelect: Select,
  ESpin: Spin,
  ESwitch: Switch,
  ETabPane: TabPane,
  ETabs: Tabs,
  ETag: Tag,
  ETooltip: Tooltip,
};

declare module 'vue' {
  interface ComponentCustomProperties {
    $VEXLO: typeof kitConfig;
    $Message: typeof $Message;
    $Modal: typeof $Modal;
  }
}

/** Installs the kit; the front end calls it once, without options. */
export default function install(app: App): void {
  for (const [name, component] of Object.entries(components)) app.component(name, component);
  for (const [name, loader] of Object.entries(heavy)) app.component(name, defineAsyncComponent({ loader, loadingComponent: LazyLoading, delay: 0 }));
  for (const [name, directive] of Object.entries(directives)) app.directive(name, directive);
  app.config.globalProperties.$VEXLO = kitConfig;
  app.config.globalProperties.$Message = $Message;
  app.config.globalProperties.$Modal = $Modal;
  setModalAppContext(app._context);
  useLocale('zh-CN');
}
